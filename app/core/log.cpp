/*
 * Keeps one process-wide logger behind a mutex and the level threshold in an atomic, so enabled
 * never locks; write filters by level, copies the logger pointer under the lock and calls it after
 * releasing it.
 */
#include "core/log.hpp"

#include <atomic>
#include <mutex>

namespace pendra::log {
namespace {

std::mutex logger_lock;
std::shared_ptr<Logger> installed_logger;
std::atomic<int> max_level_value{static_cast<int>(Level::trace)};

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::error:
        return "error";
    case Level::warn:
        return "warn";
    case Level::info:
        return "info";
    case Level::debug:
        return "debug";
    case Level::trace:
        return "trace";
    }
    return "info";
}

bool set_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(logger_lock);
    if (installed_logger) return false;
    installed_logger = std::move(logger);
    return true;
}

void set_max_level(Level level) { max_level_value.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(max_level_value.load()); }
// Lower numbers are more severe: with warn (2) as maximum, error (1) and warn pass and info (3) is
// dropped.
bool enabled(Level level) { return static_cast<int>(level) <= max_level_value.load(); }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    std::shared_ptr<Logger> logger;
    {
        std::lock_guard lock(logger_lock);
        logger = installed_logger;
    }
    // Calling outside the lock lets a logger write records itself without deadlock; the copy keeps
    // it alive if reset_for_tests runs meanwhile.
    if (logger) logger->log(level, target, message);
}

void reset_for_tests() {
    std::lock_guard lock(logger_lock);
    installed_logger.reset();
    max_level_value.store(static_cast<int>(Level::trace));
}

} // namespace pendra::log
