// The library logger: the process-wide logger of the logging facade (core/log.hpp). Warnings and
// errors that libraries report (GLib, GTK and WebKit through the GLib bridge, and pendra's own
// modules through the facade) become application-log lines whose source is "dep." and the last
// segment of the record's target. Everything below warn is dropped.
#pragma once

#include <string>
#include <string_view>

#include "core/log.hpp"
#include "state/state.hpp"

namespace pendra::app_log {

// Characters of the module name kept after "dep.", so the source stays within 64 bytes.
inline constexpr std::size_t kMaxModuleChars = 56;

// The source for a record's target: the last "::" segment, only its letters, digits, '.', '-'
// and '_' (the first kMaxModuleChars of them), after "dep."; "log" when none is left.
std::string dependency_source(std::string_view target);

class DependencyLogForwarder : public log::Logger {
  public:
    explicit DependencyLogForwarder(state::AppLog log) : log_(std::move(log)) {}

    static bool enabled(log::Level level) { return level <= log::Level::warn; }
    // Writes warn and error records as log lines and drops the result: a logger has nobody to
    // report to. Must not be called while the log lock is held.
    void log(log::Level level, std::string_view target, std::string_view message) override;

  private:
    state::AppLog log_;
};

} // namespace pendra::app_log
