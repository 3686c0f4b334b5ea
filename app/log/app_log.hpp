// The application log: one UTF-8 file of lines "<millis> <level> <source> <message>", written
// by the native side and, through application_log_write, by the interface. Every line is
// checked, cleaned to one line, mirrored to standard error when it is warn or worse, appended
// with one write under the shared log lock and flushed to the device before the writer goes
// on, so the last lines before a hang or a crash are on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "state/state.hpp"

namespace pendra::app_log {

inline constexpr std::array<std::string_view, 4> kLevels = {"info", "warn", "error", "crash"};
// Sources are short tags ("renderer.hang", "dep.pool"), never free text.
inline constexpr std::size_t kMaxSourceBytes = 64;
// A message keeps at most this many characters (not bytes).
inline constexpr std::size_t kMaxMessageChars = 16384;
// Room for a cleaned message: a character takes four bytes at most (a replaced ill-formed
// sequence takes three).
inline constexpr std::size_t kMaxCleanedBytes = kMaxMessageChars * 4;
// The file is moved aside to "<name>.1" on the first write after it has reached 1 MiB, which
// keeps it small enough for the tail to be read whole.
inline constexpr std::uint64_t kRotateBytes = 1048576;
// What application_log_tail hands the diagnostics export.
inline constexpr std::size_t kTailBytes = 262144;
// Mode of the log files: they hold what the user's terminals and agents were doing.
inline constexpr unsigned kFileMode = 0600;

inline constexpr std::string_view kInvalidLevel = "Invalid application log level.";
inline constexpr std::string_view kInvalidSource = "Invalid application log source.";
inline constexpr std::string_view kNoLogPath = "No writable log directory on this platform.";

bool valid_level(std::string_view level) noexcept;
bool valid_source(std::string_view source) noexcept;

// Controls U+0000..U+001F and U+007F..U+009F become blanks, ill-formed UTF-8 becomes U+FFFD,
// and the text stops after kMaxMessageChars characters. Writes into out (room for
// kMaxCleanedBytes) and returns the length; allocates nothing, so the crash hook can use it.
std::size_t clean_message(std::string_view message, char* out) noexcept;
std::string clean_message(std::string_view message);

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
std::uint64_t now_millis() noexcept;

// The whole line with its line feed, or the error text of a rejected entry. The level is
// checked before the source.
Result<std::string> format_line(std::string_view level, std::string_view source,
                                std::string_view message, std::uint64_t millis);

// The one way anything writes the log. Checks, cleans and formats the entry, mirrors warn,
// error and crash lines to standard error (outside the lock, even without a log path), then
// appends under the log lock. Nothing is written anywhere for a rejected entry.
Result<void> write_log_line(const state::AppLog& log, std::string_view level,
                            std::string_view source, std::string_view message);

// Appends a finished line (ending in its line feed) to the file: makes the folder when it is
// missing, moves a file of kRotateBytes or more aside first, keeps the mode at 0600, writes the
// line in one call in append mode (so writers in other processes never split it) and flushes
// it to the device. The caller holds the log lock.
Result<void> append_line(const std::filesystem::path& path, std::string_view line);

// The lock every writer takes. An AppLog made without one still serialises this process's
// writers through a lock of the module's own.
std::mutex& lock_of(const state::AppLog& log) noexcept;

// application_log_path: the path as text (ill-formed UTF-8 replaced), none without a path.
std::optional<std::string> log_path_text(const state::AppLog& log);
// application_log_tail: the last kTailBytes of the file decoded with replacement, "" without
// a path or a file; other read failures are the system error's text. Takes no lock.
Result<std::string> read_log_tail(const state::AppLog& log);

} // namespace pendra::app_log
