/*
 * Sets up the application log at start-up: finds the log file's location, builds the shared
 * AppLog, switches on back-traces for crash reports, and installs the crash hook and the library
 * logger that forwards dependency records into that log.
 */
#include "log/log_startup.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/fatal.hpp"
#include "core/log.hpp"
#include "log/crash_hook.hpp"
#include "log/dependency_log.hpp"

namespace pendra::app_log {

std::optional<std::filesystem::path> log_location(const paths::Environment& env) {
    return paths::log_file(env);
}

state::AppLog make_app_log(std::optional<std::filesystem::path> path) {
    return state::AppLog{std::move(path), std::make_shared<std::mutex>()};
}

void enable_backtrace_switch() {
    // overwrite = 0: a value the user set, even an empty one, stays.
    ::setenv(fatal::kBacktraceVariable, "1", 0);
}

bool install_library_logger(const state::AppLog& log) {
    // The maximum level is lowered only after this forwarder became the logger. When set_logger
    // fails, the level stays as it was.
    if (!log::set_logger(std::make_shared<DependencyLogForwarder>(log))) return false;
    log::set_max_level(log::Level::warn);
    return true;
}

// Runs steps 1 to 5 in the header's order, but ignores install_library_logger's result and never
// installs the GLib writer.
state::AppLog start_logging(const paths::Environment& env, std::string_view version) {
    state::AppLog log = make_app_log(log_location(env));
    enable_backtrace_switch();
    install_crash_hook(log, version);
    install_library_logger(log);
    return log;
}

} // namespace pendra::app_log
