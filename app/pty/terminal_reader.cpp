#include "pty/terminal_reader.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/os_error.hpp"

namespace pendra::pty {

std::uint64_t wall_clock_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<std::shared_ptr<ReaderControl>> ReaderControl::make() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return make_error(os_error_text(errno));
    return std::shared_ptr<ReaderControl>(new ReaderControl(fd));
}

ReaderControl::~ReaderControl() { ::close(wake_fd_); }

void ReaderControl::request_stop() {
    if (stop_requested_.exchange(true)) return;
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
}

void ReaderControl::mark_finished() {
    std::lock_guard guard(lock_);
    finished_ = true;
    changed_.notify_all();
}

bool ReaderControl::finished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

bool ReaderControl::wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return finished_; });
}

TerminalByteSource::TerminalByteSource(UniqueFd fd, std::shared_ptr<ReaderControl> control,
                                       std::uint32_t child_pid,
                                       std::chrono::milliseconds hangup_grace)
    : fd_(std::move(fd)), control_(std::move(control)), child_pid_(child_pid),
      hangup_grace_(hangup_grace) {
    // Without pidfds (kernels before 5.3) input simply ends when the terminal closes.
    if (child_pid_ > 0) {
        shell_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child_pid_, 0)));
    }
}

std::size_t TerminalByteSource::read(std::span<std::uint8_t> buffer) {
    using Steady = std::chrono::steady_clock;
    auto millis_until = [](Steady::time_point when) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Steady::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    while (fd_.valid()) {
        if (!stop_seen_ && control_->stop_requested()) {
            stop_seen_ = true;
            hangup_at_ = Steady::now() + hangup_grace_;
        }
        // A process the shell left behind may write on for ever: the drain has a fixed end.
        if (shell_ended_ && Steady::now() >= drain_until_) return 0;
        int timeout = -1;
        if (shell_ended_) timeout = millis_until(drain_until_);
        if (stop_seen_) {
            int until_hangup = millis_until(hangup_at_);
            timeout = timeout < 0 ? until_hangup : std::min(timeout, until_hangup);
        }
        pollfd watched[3] = {{fd_.get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (!stop_seen_) watched[1].fd = control_->wake_fd();
        if (shell_fd_.valid() && !shell_ended_) watched[2].fd = shell_fd_.get();
        int ready = ::poll(watched, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (watched[0].revents != 0) {
            ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
            if (got > 0) return static_cast<std::size_t>(got);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of input; on Linux EIO once every device-side handle is closed.
            return 0;
        }
        if (watched[2].revents != 0) {
            shell_ended_ = true;
            drain_until_ = Steady::now() + kDrainAfterExit;
            continue;
        }
        if (ready == 0) {
            if (stop_seen_ && Steady::now() >= hangup_at_) hang_up();
            // The shell has ended and its last output has been read.
            return 0;
        }
        // Only the wake-up: the loop notices the stop request above.
    }
    return 0;
}

bool TerminalByteSource::more_waiting(std::chrono::milliseconds within) {
    if (!fd_.valid()) return false;
    pollfd watched{fd_.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, static_cast<int>(within.count()));
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (watched.revents & POLLIN) != 0;
}

void TerminalByteSource::hang_up() {
    pid_t foreground = ::tcgetpgrp(fd_.get());
    if (foreground > 0) ::kill(-foreground, SIGHUP);
    if (child_pid_ > 0) ::kill(static_cast<pid_t>(child_pid_), SIGHUP);
    fd_.reset();
}

namespace {

nlohmann::ordered_json exit_message(const ExitStatus &status) {
    nlohmann::ordered_json message;
    message["exited"] = true;
    message["code"] = status.code ? nlohmann::ordered_json(*status.code) : nlohmann::ordered_json();
    message["signal"] = status.signal ? nlohmann::ordered_json(*status.signal) : nlohmann::ordered_json();
    message["success"] = status.success;
    return message;
}

} // namespace

void terminal_reader_task(ReaderParts parts) {
    // One buffer: reads land directly behind the bytes already batched, so nothing is copied
    // on the way to the channel.
    auto batch = std::make_unique<std::uint8_t[]>(kMaxBatch);
    std::size_t batched = 0;
    // Set when the batch began inside an interrupt window.
    bool in_window = false;

    auto flush = [&] {
        if (batched > 0 && !(in_window && batched >= kBulkBurst)) {
            parts.sender->send_data(std::span<const std::uint8_t>(batch.get(), batched));
        }
        batched = 0;
        in_window = false;
    };

    for (;;) {
        std::size_t want = std::min(kReadSize, kMaxBatch - batched);
        std::size_t got = parts.source->read(std::span<std::uint8_t>(batch.get() + batched, want));
        if (got == 0) {
            flush();
            break;
        }
        std::uint64_t now = parts.now_ms();
        bool window_open = now < parts.interrupt_until_ms->load(std::memory_order_relaxed);
        if (window_open && !in_window) {
            // The window has opened: what was batched before it is dropped.
            std::memmove(batch.get(), batch.get() + batched, got);
            batched = got;
            in_window = true;
        } else {
            batched += got;
        }
        // No coalescing inside the window: the short output that follows a flood there (the
        // shell's new prompt after Ctrl+C) must not be glued to the flood and dropped with it.
        auto wait =
            !in_window && batched >= kBulkRead ? parts.coalesce_wait : std::chrono::milliseconds(0);
        if (batched < kMaxBatch && parts.source->more_waiting(wait)) continue;
        flush();
    }
    parts.source.reset();

    ExitStatus status;
    auto waited = parts.child->wait();
    if (waited) {
        status = *waited;
    } else {
        // Nobody knows how the program ended: say so as a failure, never as a clean exit.
        log::warn("pty", "waiting for the shell failed: " + waited.error());
        status = ExitStatus{std::nullopt, std::nullopt, false};
    }
    parts.sender->send(exit_message(status));
    parts.child.reset();
    parts.sender.reset();
    if (parts.control) parts.control->mark_finished();
}

} // namespace pendra::pty
