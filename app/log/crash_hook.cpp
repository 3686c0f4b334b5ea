#include "log/crash_hook.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "core/signal_stack.hpp"
#include "log/app_log.hpp"
#include "log/fixed_text.hpp"

namespace pendra::app_log {
namespace {

constexpr int kStderr = 2;
constexpr std::string_view kCrashSource = "native.panic";
// How long a fatal error outside a signal handler waits for the log lock before it writes
// without it: the failing thread itself may hold the lock. The line is one append either way.
constexpr int kLockWaitMillis = 2000;

struct SignalInfo {
    int number;
    std::string_view origin;
    std::string_view what;
};

constexpr SignalInfo kSignalInfo[] = {
    {SIGSEGV, "signal SIGSEGV", "invalid memory access"},
    {SIGBUS, "signal SIGBUS", "bus error"},
    {SIGILL, "signal SIGILL", "illegal instruction"},
    {SIGFPE, "signal SIGFPE", "arithmetic error"},
    {SIGABRT, "signal SIGABRT", "abort"},
};
static_assert(std::size(kSignalInfo) == kFatalSignals.size());

// Everything the crash path needs, made at install time and never freed.
struct CrashState {
    state::AppLog log;    // holds the shared lock
    std::string log_path; // empty without a log path
    std::string version;
    bool backtrace = true;
    fatal::Hook previous_hook = nullptr;
    struct sigaction previous_actions[kFatalSignals.size()] = {};
};

std::atomic<CrashState*> crash_state{nullptr};
// The thread (kernel id) recording a crash; 0 while none is.
std::atomic<pid_t> crash_owner{0};

// Buffers of the crash path; only the thread that owns the crash writes them.
char raw_message_buffer[kMaxCleanedBytes + PATH_MAX];
char line_buffer[48 + kMaxCleanedBytes];
char path_buffer[PATH_MAX];
char signal_message_buffer[160];
alignas(16) char installing_thread_stack[kSignalStackBytes];

const char* process_environment(const char* name) noexcept { return std::getenv(name); }

pid_t current_thread_id() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void sleep_millis(long millis) noexcept {
    timespec pause{millis / 1000, (millis % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

enum class Entry { first, nested, other_thread };

Entry enter_crash() noexcept {
    pid_t self = current_thread_id();
    pid_t expected = 0;
    if (crash_owner.compare_exchange_strong(expected, self)) return Entry::first;
    return expected == self ? Entry::nested : Entry::other_thread;
}

// Another thread is recording its crash and will end the process; this one waits rather than
// mix its record into the same buffers.
void wait_for_other_crash() noexcept {
    for (int waited = 0; waited < kWaitForOtherCrashMillis; waited += 10) sleep_millis(10);
}

// "file:line:column", or the origin when the failure has no source location.
FixedText& append_location(FixedText& text, const fatal::Failure& failure) noexcept {
    if (failure.file.empty()) return text.append(failure.origin);
    return text.append(failure.file)
        .append(":")
        .append_decimal(failure.line)
        .append(":")
        .append_decimal(failure.column);
}

// Makes every missing folder of path (NUL-terminated, in a writable buffer) up to its last
// component; failures are left for the open that follows to report.
void make_parent_folders(char* path) noexcept {
    char* last = std::strrchr(path, '/');
    if (last == nullptr || last == path) return;
    for (char* at = path + 1; at <= last; ++at) {
        if (*at != '/') continue;
        *at = '\0';
        ::mkdir(path, 0700);
        *at = '/';
    }
}

int open_private_append(const char* path) noexcept {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != kFileMode) {
            ::fchmod(fd, kFileMode);
        }
    }
    return fd;
}

// The crash line, appended like any log line but without the rotation: the lock may be out of
// reach here, and the next ordinary write moves the file aside if it has grown too big.
void write_crash_line(CrashState& state, const fatal::Failure& failure, bool in_signal) noexcept {
    std::size_t raw_size = crash_message(failure, raw_message_buffer, sizeof raw_message_buffer);
    FixedText line(line_buffer, sizeof line_buffer);
    line.append_decimal(now_millis()).append(" crash ").append(kCrashSource).append(" ");
    if (line.remaining() > kMaxCleanedBytes) {
        line.grow(clean_message(std::string_view(raw_message_buffer, raw_size), line.end()));
    }
    line.append("\n");
    fatal::write_all(kStderr, line.view());
    if (state.log_path.empty()) return;

    // Inside a signal handler no lock is taken (it is not async-signal-safe, and the
    // interrupted code may hold it); the single append keeps the line whole regardless.
    std::mutex& lock = lock_of(state.log);
    bool locked = false;
    for (int waited = 0; !in_signal && !(locked = lock.try_lock()) && waited < kLockWaitMillis;
         waited += 10) {
        sleep_millis(10);
    }
    FixedText folder(path_buffer, sizeof path_buffer);
    folder.append(state.log_path);
    if (folder.terminate()) make_parent_folders(folder.data());
    int fd = open_private_append(state.log_path.c_str());
    if (fd >= 0) {
        fatal::write_all(fd, line.view());
        while (::fsync(fd) != 0 && errno == EINTR) {
        }
        ::close(fd);
    }
    if (locked) lock.unlock();
}

void write_crash_block(const CrashState& state, const fatal::Failure& failure,
                       bool in_signal) noexcept {
    std::size_t length = crash_file_path(&process_environment, path_buffer, sizeof path_buffer);
    if (length == 0) return;
    make_parent_folders(path_buffer);
    int fd = open_private_append(path_buffer);
    if (fd < 0) return;

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char header[128];
    FixedText text(header, sizeof header);
    text.append("\n--- panic at unix ")
        .append_decimal(now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec))
        .append(" (pendra ")
        .append(state.version)
        .append(") ---\n");
    fatal::write_all(fd, text.view());
    char location[PATH_MAX + 64];
    FixedText location_text(location, sizeof location);
    fatal::write_all(fd, "panicked at ");
    fatal::write_all(fd, append_location(location_text, failure).view());
    if (failure.has_message) {
        fatal::write_all(fd, ":\n");
        fatal::write_all(fd, failure.message);
    }
    fatal::write_all(fd, "\n");
    if (state.backtrace) {
        fatal::write_backtrace(fd, in_signal);
        fatal::write_all(fd, "\n");
    }
    ::close(fd);
}

void record(const fatal::Failure& failure, bool in_signal) noexcept {
    CrashState* state = crash_state.load();
    if (state == nullptr) return;
    write_crash_line(*state, failure, in_signal);
    write_crash_block(*state, failure, in_signal);
}

std::string_view describe_signal(const SignalInfo& signal, const siginfo_t* info) noexcept {
    FixedText text(signal_message_buffer, sizeof signal_message_buffer);
    text.append(signal.what);
    if (info == nullptr) return text.view();
    // A positive code means the kernel raised it for an instruction; otherwise it was sent.
    if (info->si_code > 0 && signal.number != SIGABRT) {
        text.append(" at address ").append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    } else {
        text.append(" (sent by process ").append_decimal(static_cast<std::uint64_t>(info->si_pid));
        text.append(")");
    }
    return text.view();
}

// Puts the previous action back and lets it have the signal: a fault from an instruction
// happens again when the handler returns; a signal that was sent is sent again and delivered
// when the handler returns. An ignored fatal signal would let the process run on after a
// crash, so the default action takes the place of "ignore".
void pass_on(std::size_t index, int number, const siginfo_t* info) noexcept {
    CrashState* state = crash_state.load();
    struct sigaction previous {};
    if (state != nullptr) previous = state->previous_actions[index];
    if (state == nullptr || (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)) {
        previous = {};
        previous.sa_handler = SIG_DFL;
    }
    ::sigaction(number, &previous, nullptr);
    if (info == nullptr || info->si_code <= 0 || number == SIGABRT) ::raise(number);
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
    int saved_errno = errno;
    std::size_t index = 0;
    while (index + 1 < kFatalSignals.size() && kSignalInfo[index].number != number) ++index;
    switch (enter_crash()) {
    case Entry::first: {
        fatal::Failure failure;
        failure.origin = kSignalInfo[index].origin;
        failure.has_message = true;
        failure.message = describe_signal(kSignalInfo[index], info);
        record(failure, true);
        break;
    }
    case Entry::nested: // the abort that ends a recorded fatal error, or a fault while recording
        break;
    case Entry::other_thread:
        wait_for_other_crash();
        break;
    }
    pass_on(index, number, info);
    errno = saved_errno;
}

bool set_signal_stack(char* memory, std::size_t size) noexcept {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    return ::sigaltstack(&stack, nullptr) == 0;
}

} // namespace

std::size_t crash_message(const fatal::Failure& failure, char* out, std::size_t capacity) noexcept {
    FixedText text(out, capacity);
    append_location(text.append("panicked at "), failure);
    if (failure.has_message) text.append(":\n").append(failure.message);
    return append_location(text.append(" ("), failure).append(")").size();
}

std::size_t crash_file_path(GetEnv get, char* out, std::size_t capacity) noexcept {
    const char* home = get("HOME");
    if (home == nullptr) return 0;
    FixedText path(out, capacity);
    auto join = [&](std::string_view part) {
        if (path.size() > 0 && path.view().back() != '/') path.append("/");
        path.append(part);
    };
    const char* state_home = get("XDG_STATE_HOME");
    if (state_home != nullptr && state_home[0] == '/') {
        path.append(state_home);
    } else {
        path.append(home);
        join(".local/state");
    }
    join(paths::kLogFolderName);
    join(paths::kCrashFileName);
    if (!path.terminate()) return 0; // cut short: no such path
    return path.size();
}

void record_panic(const fatal::Failure& failure) {
    switch (enter_crash()) {
    case Entry::first:
        record(failure, false);
        break;
    case Entry::nested:
        break;
    case Entry::other_thread:
        wait_for_other_crash();
        break;
    }
    CrashState* state = crash_state.load();
    if (state != nullptr && state->previous_hook != nullptr) state->previous_hook(failure);
}

bool install_signal_stack_for_current_thread() { return threads::install_signal_stack_for_current_thread(); }

bool install_crash_hook(const state::AppLog& log, std::string_view version) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;

    auto* state = new CrashState; // lives as long as the process
    state->log = log;
    if (log.path) state->log_path = log.path->native();
    state->version = std::string(version);
    state->backtrace = fatal::backtrace_enabled();
    fatal::prepare_backtrace();
    crash_state.store(state);

    state->previous_hook = fatal::set_hook(&record_panic);
    fatal::install_terminate_handler();

    set_signal_stack(installing_thread_stack, sizeof installing_thread_stack);
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        ::sigaction(kFatalSignals[i], &action, &state->previous_actions[i]);
    }
    return true;
}

} // namespace pendra::app_log
