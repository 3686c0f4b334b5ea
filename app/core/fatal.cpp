/*
 * Turns a fatal error into one report and an abort: fail runs the installed hook at most once per
 * thread and then calls std::abort. The terminate handler and the location-taking fail both build
 * a Failure and pass it to that fail. standard_report, the default hook, writes to standard error
 * through write_all from fixed stack buffers. The back-trace writer demangles through
 * backtrace_symbols, or in signal-safe mode leaves naming to backtrace_symbols_fd. Numbers are
 * formatted by hand, so no stream is needed.
 */
#include "core/fatal.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace pendra::fatal {
namespace {

// Deep enough to see past the crash machinery into the code that failed.
constexpr int kMaxFrames = 64;

// Read on every failure and swapped by set_hook; being atomic, a hook installed on one thread is
// seen by a failure on another.
std::atomic<Hook> installed_hook{&standard_report};
// Per thread, so a second failure on the same thread while its hook runs goes straight to abort,
// while other threads still reach the hook; it is never cleared because abort always follows.
thread_local bool hook_running = false;

// Decimal digits of value into out (at least 20 bytes); returns the length.
std::size_t format_unsigned(std::uint64_t value, char* out) noexcept {
    // Twenty digits hold the largest uint64 value. Digits come out last-first, so 407 gives
    // '7','0','4' and the copy loop reverses them to "407"; the do-while writes "0" for zero.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

void write_unsigned(int fd, std::uint64_t value) noexcept {
    char text[20];
    write_all(fd, std::string_view(text, format_unsigned(value, text)));
}

// "module(mangled+0x1f) [0x...]" with the name demangled where it is a C++ name.
void write_demangled_frame(int fd, const char* symbol) noexcept {
    std::string_view text(symbol);
    auto open = text.find('(');
    auto plus = text.find('+', open == std::string_view::npos ? 0 : open);
    auto close = text.find(')', open == std::string_view::npos ? 0 : open);
    // The raw line is written when there are no parentheses, when there is no '+' or it lies
    // beyond ')', or when '+' directly follows '(' (an address without a name, as in "(+0x1f)").
    if (open == std::string_view::npos || close == std::string_view::npos || plus > close ||
        plus == open + 1) {
        write_all(fd, text);
        return;
    }
    int status = 0;
    char* demangled = nullptr;
    // Copying the name allocates and may throw; any failure there just leaves the raw line.
    try {
        std::string mangled(text.substr(open + 1, plus - open - 1));
        demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    } catch (...) {
        demangled = nullptr;
    }
    // A nonzero status means the name is not a mangled C++ name (a C symbol such as main) or could
    // not be demangled.
    if (demangled == nullptr || status != 0) {
        write_all(fd, text);
    } else {
        // Keeps the module and '(', swaps in the demangled name and resumes at '+', so
        // "m(_Z1fv+0x1f) [0x4]" becomes "m(f()+0x1f) [0x4]".
        write_all(fd, text.substr(0, open + 1));
        write_all(fd, demangled);
        write_all(fd, text.substr(plus));
    }
    std::free(demangled);
}

[[noreturn]] void on_terminate() noexcept {
    // The exception's text is copied out, so that nothing is allocated on the way to the hook
    // (terminate may follow a failed allocation).
    char text[1024];
    std::size_t size = 0;
    auto append = [&](std::string_view part) {
        // Clamps to the room left, so the text is cut at 1024 bytes: after the 20-byte "uncaught
        // exception: ", a 2000-byte what() keeps its first 1004 bytes.
        std::size_t take = std::min(part.size(), sizeof text - size);
        std::memcpy(text + size, part.data(), take);
        size += take;
    };
    // Null when terminate was called with no exception in flight; otherwise rethrowing lets the
    // catch clauses tell a std::exception from any other type.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            append("uncaught exception: ");
            append(error.what());
        } catch (...) {
            append("uncaught exception of a type that is no std::exception");
        }
    } else {
        append("terminate called without an active exception");
    }
    Failure failure;
    failure.origin = "std::terminate";
    failure.has_message = true;
    failure.message = std::string_view(text, size);
    fail(failure);
}

} // namespace

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write would repeat forever, so it counts as a failure.
        if (written == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Hook set_hook(Hook hook) noexcept { return installed_hook.exchange(hook); }

bool backtrace_enabled() noexcept {
    const char* value = std::getenv(kBacktraceVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void prepare_backtrace() noexcept {
    // The first call loads the unwinder, which allocates; later calls do not.
    void* frame = nullptr;
    backtrace(&frame, 1);
}

void write_backtrace(int fd, bool signal_safe) noexcept {
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // backtrace_symbols allocates one block for all names; inside a signal handler each frame is
    // written by backtrace_symbols_fd, which does not.
    char** symbols = signal_safe ? nullptr : backtrace_symbols(frames, count);
    for (int i = 1; i < count; ++i) { // frame 0 is this function
        write_all(fd, "  #");
        // Printed numbers start at 0 with the caller of write_backtrace.
        write_unsigned(fd, static_cast<std::uint64_t>(i - 1));
        write_all(fd, " ");
        // backtrace_symbols also returns null when it cannot allocate, which sends every frame
        // down the per-frame path.
        if (symbols != nullptr) {
            write_demangled_frame(fd, symbols[i]);
            write_all(fd, "\n");
        } else {
            // backtrace_symbols_fd ends each frame with its own newline, so none is added here.
            backtrace_symbols_fd(&frames[i], 1, fd);
        }
    }
    std::free(symbols);
}

void standard_report(const Failure& failure) noexcept {
    constexpr int kStderr = 2;
    char name[32] = "<unnamed>";
    // A failed lookup or an empty name falls back to "<unnamed>", so the report still names a
    // thread.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        std::strcpy(name, "<unnamed>");
    }
    write_all(kStderr, "thread '");
    write_all(kStderr, name);
    write_all(kStderr, "' panicked at ");
    // Without a file the origin stands in, giving "thread 'main' panicked at std::terminate:" and
    // the message on the next line.
    if (failure.file.empty()) {
        write_all(kStderr, failure.origin);
    } else {
        write_all(kStderr, failure.file);
        write_all(kStderr, ":");
        write_unsigned(kStderr, failure.line);
        write_all(kStderr, ":");
        write_unsigned(kStderr, failure.column);
    }
    if (failure.has_message) {
        write_all(kStderr, ":\n");
        write_all(kStderr, failure.message);
    }
    write_all(kStderr, "\n");
    // The switch is read from the environment when the report is written.
    if (backtrace_enabled()) {
        write_all(kStderr, "stack backtrace:\n");
        write_backtrace(kStderr, false);
    } else {
        write_all(kStderr, "note: run with `PENDRA_BACKTRACE=1` to display a back-trace\n");
    }
}

void fail(const Failure& failure) noexcept {
    if (!hook_running) {
        hook_running = true;
        // The hook is loaded at the moment of failure, so the latest set_hook wins; abort runs
        // even when the hook returns normally.
        installed_hook.load()(failure);
    }
    std::abort();
}

// The default argument is evaluated at the call site, so where is the caller's location, including
// through PENDRA_EXPECT and PENDRA_FATAL.
void fail(std::string_view message, std::source_location where) noexcept {
    Failure failure;
    failure.file = where.file_name();
    failure.line = where.line();
    failure.column = where.column();
    failure.has_message = true;
    failure.message = message;
    fail(failure);
}

void install_terminate_handler() noexcept { std::set_terminate(&on_terminate); }

} // namespace pendra::fatal
