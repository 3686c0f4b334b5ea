// Fatal errors. A failed expectation or invariant is a bug the code does not recover from: it
// never unwinds. The installed hook records it (start-up installs the crash hook, which writes
// the application log and crash.log), then the process aborts with SIGABRT.
//
//   PENDRA_EXPECT(sessions != nullptr, "session map missing");
//   PENDRA_FATAL("unreachable pane kind");
//
// Usable from every module; it needs nothing beyond the standard library and the C library.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace pendra::fatal {

// What the hook is told about one fatal error.
struct Failure {
    // The source location; file is empty when the failure has none (a signal, terminate).
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // Stands where the location would when there is no file: "signal SIGSEGV", "std::terminate".
    std::string_view origin;
    bool has_message = false;
    std::string_view message;
};

// Hooks run on the failing thread and must not throw.
using Hook = void (*)(const Failure&);

// Installs the hook and returns the one it replaces (standard_report until someone installs
// another), so that a new hook can pass the failure on.
Hook set_hook(Hook hook) noexcept;

// The standard report on standard error: the thread, the location, the message and, while the
// back-trace switch is on, the back-trace.
void standard_report(const Failure& failure) noexcept;

// Runs the hook, then aborts. A fatal error raised while the hook of the same thread runs skips
// the hook and aborts at once.
[[noreturn]] void fail(const Failure& failure) noexcept;
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current()) noexcept;

// Makes std::terminate (an exception that escapes, a noexcept violation) a fatal error with the
// origin "std::terminate" and the exception's text as its message.
void install_terminate_handler() noexcept;

// The back-trace switch: on when the variable is set to anything but "" or "0". Start-up sets
// it to "1" when it is unset, so child processes inherit it.
inline constexpr const char* kBacktraceVariable = "PENDRA_BACKTRACE";
bool backtrace_enabled() noexcept;

// Writes the calling thread's back-trace to fd, one numbered frame a line. With signal_safe it
// allocates nothing (raw symbol names); otherwise C++ names are demangled.
void write_backtrace(int fd, bool signal_safe) noexcept;
// Loads what the back-trace needs ahead of time, so that the first capture inside a signal
// handler does not have to.
void prepare_backtrace() noexcept;

// Writes all of the bytes, continuing after short writes and interruptions. Async-signal-safe.
bool write_all(int fd, std::string_view bytes) noexcept;

} // namespace pendra::fatal

#define PENDRA_EXPECT(condition, message)                                                          \
    do {                                                                                           \
        if (!(condition)) [[unlikely]]                                                             \
            ::pendra::fatal::fail((message));                                                      \
    } while (false)

#define PENDRA_FATAL(message) ::pendra::fatal::fail((message))
