/*
 * Turns library log records into application-log lines: dependency_source derives the "dep."
 * source from the target, and the forwarder keeps only warn and error.
 */
#include "log/dependency_log.hpp"

#include "log/app_log.hpp"

namespace pendra::app_log {

// Example: "hyper::client::pool" gives "dep.pool"; "a:b" has no "::", so the whole target is used
// and the colon is dropped, giving "dep.ab".
std::string dependency_source(std::string_view target) {
    auto separator = target.rfind("::");
    std::string_view segment =
        separator == std::string_view::npos ? target : target.substr(separator + 2);
    std::string source = "dep.";
    for (char c : segment) {
        // Counts only kept characters after "dep.", so dropped characters never use up the 56.
        if (source.size() - 4 == kMaxModuleChars) break;
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
        if (allowed) source.push_back(c);
    }
    return source.size() == 4 ? std::string("log") : source;
}

void DependencyLogForwarder::log(log::Level level, std::string_view target,
                                 std::string_view message) {
    if (!enabled(level)) return;
    std::string_view level_text = level == log::Level::error ? "error" : "warn";
    (void)write_log_line(log_, level_text, dependency_source(target), message);
}

} // namespace pendra::app_log
