// What start-up calls, in this order, before anything else of the application runs (after the
// choice between the desktop application and the `mcp` relay, which needs none of it):
//
//   auto path = app_log::log_location(paths::Environment::process());     // 1. no file made
//   state::AppLog log = app_log::make_app_log(path);                       // 2. the one lock
//   app_log::enable_backtrace_switch();                                    // 3. before threads
//   app_log::install_crash_hook(log, config::product_version());           // 4. crash_hook.hpp
//   if (app_log::install_library_logger(log))                              // 5. max level warn
//       app_log::install_glib_log_writer();                                //    glib_bridge.hpp
//
// then registers `log` (a copy: the path and the same lock) as the AppLog state object.
// start_logging does steps 1 to 5 (all but the GLib writer, which lives in its own target).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/paths.hpp"
#include "state/state.hpp"

namespace pendra::app_log {

// 1. pendra.log in the state folder; none without HOME (nothing else is consulted).
std::optional<std::filesystem::path> log_location(const paths::Environment& env);

// 2. An AppLog with the path and a new lock. Copies share the lock.
state::AppLog make_app_log(std::optional<std::filesystem::path> path);

// 3. Sets PENDRA_BACKTRACE to "1" in the process environment when it is unset, so crash reports
// carry a back-trace and processes started later inherit the switch; any value already set,
// "0" and "" included, is left as it is. Call it before other threads exist (setenv).
void enable_backtrace_switch();

// 5. Installs DependencyLogForwarder with its own copy of the log as the facade's logger and,
// only when that worked, sets the facade's maximum level to warn. False (and the level left as
// it was) when another logger is already in place.
bool install_library_logger(const state::AppLog& log);

// Steps 1 to 5; returns the AppLog to register.
state::AppLog start_logging(const paths::Environment& env, std::string_view version);

} // namespace pendra::app_log
