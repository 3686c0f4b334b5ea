/*
 * Implements the live-test helpers. RecordingSender keeps every byte and message the reader sends
 * under one mutex. Each change notifies one condition variable, and every waiting method re-checks
 * its own predicate when woken. set_open(false) holds send_data until the sender is reopened or
 * closed, which lets a test act as a reader that cannot deliver; wait_blocked reports when a
 * send_data is held there. The free functions set up a test home and host, find programs, write
 * input and wait for it, and inspect processes through /proc and kill.
 */
#include "pty/live_test_support.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>

namespace pendra::pty::testing {
namespace fs = std::filesystem;

bool RecordingSender::send(const nlohmann::ordered_json &message) {
    std::lock_guard guard(lock_);
    // Recorded even after close, so tests see that the reader finished.
    exit_ = message;
    changed_.notify_all();
    return !closed_;
}

bool RecordingSender::send_data(std::span<const std::uint8_t> bytes) {
    std::unique_lock guard(lock_);
    // blocked_ counts callers held at the gate. The notify lets wait_blocked see the count rise
    // before this call sleeps.
    ++blocked_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_ || closed_; });
    --blocked_;
    // Closing takes priority over the gate: a closed sender drops the bytes and returns false.
    if (closed_) return false;
    output_.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // The length of each call is recorded so tests can check how output was split into messages.
    sizes_.push_back(bytes.size());
    changed_.notify_all();
    return true;
}

bool RecordingSender::closed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

void RecordingSender::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
}

void RecordingSender::set_open(bool open) {
    std::lock_guard guard(lock_);
    open_ = open;
    changed_.notify_all();
}

bool RecordingSender::wait_blocked(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // Returns true only while a send_data is held and the gate is still shut; on timeout it
    // returns false.
    return changed_.wait_for(guard, timeout, [&] { return blocked_ > 0 && !open_; });
}

std::string RecordingSender::output() const {
    std::lock_guard guard(lock_);
    return output_;
}

std::vector<std::size_t> RecordingSender::message_sizes() const {
    std::lock_guard guard(lock_);
    return sizes_;
}

std::optional<nlohmann::ordered_json> RecordingSender::exit_message() const {
    std::lock_guard guard(lock_);
    return exit_;
}

std::optional<std::size_t> RecordingSender::wait_for(std::string_view needle, std::size_t from,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    std::optional<std::size_t> found;
    // The search starts at `from`, so a test can pass the end of earlier output and look only at
    // new text. If `from` is past the end of the output, the wait continues until more output
    // arrives.
    changed_.wait_for(guard, timeout, [&] {
        if (from <= output_.size()) {
            auto at = output_.find(needle, from);
            if (at != std::string::npos) found = at;
        }
        return found.has_value();
    });
    return found;
}

std::optional<nlohmann::ordered_json> RecordingSender::wait_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return exit_.has_value(); });
    return exit_;
}

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pendra-live-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

HostEnvironment test_host(const fs::path &home, const std::string &shell) {
    // Starting from the real host keeps its other fields. The variables are then replaced by a
    // fixed set, and login_user is cleared.
    HostEnvironment host = HostEnvironment::current();
    fs::create_directories(home / "tmp");
    // fish builds completions from the manual pages in a background job on its first start;
    // the job holds the terminal for many seconds. Its output folder tells fish it is done.
    fs::create_directories(home / ".local/share/fish/generated_completions");
    host.variables = {
        {"HOME", home.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"SHELL", shell},
        {"LANG", "C.UTF-8"},     {"TMPDIR", (home / "tmp").string()},      {"USER", "pendra-test"},
    };
    host.login_user.reset();
    return host;
}

std::optional<std::string> find_program(const std::string &name) {
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
        std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

Result<void> write_and_wait(state::AppState &app, const std::string &id, std::string_view text,
                            const ServiceContext &context) {
    // The callback fulfils the promise, which turns the asynchronous write into a blocking call
    // limited by kDeadline.
    std::promise<Result<void>> done;
    auto answer = done.get_future();
    write_pty(
        app, id, std::vector<std::uint8_t>(text.begin(), text.end()),
        [&done](Result<void> outcome) { done.set_value(std::move(outcome)); }, context);
    if (answer.wait_for(kDeadline) != std::future_status::ready) {
        return make_error("the write did not finish");
    }
    return answer.get();
}

bool blocked_in_write(int pid) {
    // This file starts with the number of the system call the process is in. For a running process
    // the first word is not a number, so the read fails and the function returns false.
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(syscall_file >> number)) return false;
    return number == SYS_write;
}

// Signal 0 checks whether the process exists without sending anything. EPERM means it exists but
// cannot be signalled by this user.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

} // namespace pendra::pty::testing
