// The logging facade: every native module reports records (level, target, message) to one
// process-wide logger. Start-up installs the logger that forwards warnings and errors to the
// application log; until then records go nowhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pendra::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);

class Logger {
  public:
    virtual ~Logger() = default;
    virtual void log(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide logger once. Returns false (and keeps the first one) when a
// logger is already in place.
bool set_logger(std::shared_ptr<Logger> logger);
// Records above this level are not produced at all.
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
    write(Level::error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    write(Level::warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
    write(Level::info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
    write(Level::debug, target, message);
}

// Forgets the installed logger; for tests only.
void reset_for_tests();

} // namespace pendra::log
