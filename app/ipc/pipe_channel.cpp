/*
 * A sender frames each message and writes it into the non-blocking write end of a pipe, one frame
 * at a time under a write lock. It is held back in two ways: a full pipe makes it poll, and more
 * than kAcknowledgeWindow unacknowledged bytes make it wait on a condition variable that
 * acknowledge signals. The hub maps a page's channel ids to entries and makes the pipe on
 * whichever of bind or take_stream comes first. Each lookup first prunes finished entries and
 * those left unpaired too long.
 */
#include "ipc/pipe_channel.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/os_error.hpp"

namespace pendra::ipc {
namespace {

// How often a blocked sender looks whether its channel was closed meanwhile.
constexpr int kClosedPollMs = 100;

} // namespace

PipeChannelSender::PipeChannelSender(int write_fd) : fd_(write_fd) {
    // Non-blocking, so a full pipe gives EAGAIN in write_all and the sender can poll with a
    // timeout and notice closed_, instead of blocking inside write.
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

PipeChannelSender::~PipeChannelSender() { close(); }

void PipeChannelSender::close() {
    // exchange makes a second call, such as the destructor's after an explicit close, return at
    // once.
    if (closed_.exchange(true)) return;
    {
        // Wakes a sender waiting in wait_for_window while it holds write_lock_, so it sees closed_
        // and lets go of write_lock_ for the close below.
        std::lock_guard guard(acknowledged_lock_);
        acknowledged_changed_.notify_all();
    }
    // Wait for a frame in progress, so the page never sees half a frame.
    std::lock_guard guard(write_lock_);
    ::close(fd_);
}

bool PipeChannelSender::send(const nlohmann::ordered_json& message) {
    std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return write_frame(FrameKind::json, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool PipeChannelSender::send_data(std::span<const std::uint8_t> bytes) {
    return write_frame(FrameKind::data, bytes);
}

void PipeChannelSender::acknowledge(std::uint64_t consumed) {
    std::lock_guard guard(acknowledged_lock_);
    // Totals only grow: a late or repeated acknowledgement carrying a smaller or equal total is
    // ignored.
    if (consumed <= acknowledged_) return;
    acknowledged_ = consumed;
    acknowledged_changed_.notify_all();
}

bool PipeChannelSender::wait_for_window() {
    std::unique_lock guard(acknowledged_lock_);
    // With the 2 MiB window, sent_ of 3 MiB and acknowledged_ of 0.5 MiB waits, since 3 > 2.5. The
    // check comes before the next frame is counted, so sent_ can pass the window by one frame.
    while (!closed_.load() && sent_ > acknowledged_ + kAcknowledgeWindow) {
        acknowledged_changed_.wait_for(guard, std::chrono::milliseconds(kClosedPollMs));
    }
    return !closed_.load();
}

bool PipeChannelSender::write_frame(FrameKind kind, std::span<const std::uint8_t> payload) {
    if (payload.size() > UINT32_MAX) return false;
    std::lock_guard guard(write_lock_);
    if (closed_.load() || !wait_for_window()) return false;
    // Counted the way the page counts, header included: a 65536-byte data frame adds 65541.
    sent_ += kFrameHeader + payload.size();
    std::uint8_t header[kFrameHeader];
    auto size = static_cast<std::uint32_t>(payload.size());
    header[0] = static_cast<std::uint8_t>(kind);
    // Little endian: a length of 300 (0x12C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return write_all(header, sizeof header) && write_all(payload.data(), payload.size());
}

bool PipeChannelSender::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd_, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            // Full: wait for the page to read, looking now and then whether the channel was
            // closed from the other side (close_all sets the flag without the write lock).
            pollfd pfd{fd_, POLLOUT, 0};
            int ready = ::poll(&pfd, 1, kClosedPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP))) break;
            if (closed_.load()) return false;
            continue;
        }
        break; // EPIPE: the page's side is gone
    }
    // Any failure marks the sender closed, so later sends return false without touching the
    // descriptor.
    if (size == 0) return true;
    closed_.store(true);
    return false;
}

ChannelHub::~ChannelHub() { close_all(); }

void ChannelHub::prune() {
    auto now = now_();
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        // Finished means the command bound and then dropped its sender, and the page took the read
        // end, so nothing is left here to close.
        bool done = entry.bound && entry.read_fd < 0 && entry.watched.expired();
        if (!done && entry.unpaired() && now - entry.made >= kUnpairedChannelLifetime) {
            // The other side never came: the page's stream ends, or the command's sends fail.
            // Neither end is in use by a writer here (an unbound sender is only held by us).
            if (entry.sender) entry.sender->close();
            if (entry.read_fd >= 0) ::close(entry.read_fd);
            done = true;
        }
        it = done ? entries_.erase(it) : std::next(it);
    }
}

Result<ChannelHub::Entry*> ChannelHub::entry_for(std::uint64_t channel_id) {
    // Pruning first frees the room held by expired channels before they are counted against the
    // cap.
    prune();
    auto it = entries_.find(channel_id);
    if (it != entries_.end()) return &it->second;
    std::size_t waiting = 0;
    // Only channels with exactly one side present count against kMaxUnpairedChannels; paired ones
    // do not.
    for (const auto& [id, entry] : entries_) waiting += entry.unpaired() ? 1 : 0;
    if (waiting >= kMaxUnpairedChannels) {
        return make_error("open channel: too many channels wait for their other side");
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return make_error(std::string("open channel: ") + os_error_text(errno));
    }
    // Best effort: a smaller pipe still works, only with more wake-ups.
    fcntl(fds[1], F_SETPIPE_SZ, kPipeCapacity);
    Entry entry;
    entry.made = now_();
    entry.read_fd = fds[0];
    entry.sender = std::make_shared<PipeChannelSender>(fds[1]);
    // The weak copy stays after bind moves the strong pointer out, so acknowledge and close_all
    // can still reach the sender.
    entry.watched = entry.sender;
    // The preamble lets the page's fetch resolve before the first real message.
    const std::uint8_t preamble[kFrameHeader] = {0, 0, 0, 0, 0};
    // Written directly rather than through write_frame, so it is not counted in sent_. On failure
    // the local entry's sender is destroyed, which closes the write end.
    if (::write(fds[1], preamble, sizeof preamble) != static_cast<ssize_t>(sizeof preamble)) {
        ::close(fds[0]);
        return make_error("open channel: the stream could not be started");
    }
    return &entries_.emplace(channel_id, std::move(entry)).first->second;
}

Result<std::shared_ptr<ChannelSender>> ChannelHub::bind(std::uint64_t channel_id) {
    std::lock_guard guard(lock_);
    auto entry = entry_for(channel_id);
    if (!entry) return std::move(entry).take_error();
    if ((*entry)->bound) return make_error("channel " + std::to_string(channel_id) + " is already in use");
    (*entry)->bound = true;
    // From here on the hub keeps only the weak pointer. When the command drops its sender, the
    // destructor closes the write end and the page's stream ends.
    return std::shared_ptr<ChannelSender>(std::move((*entry)->sender));
}

void ChannelHub::acknowledge(std::uint64_t channel_id, std::uint64_t consumed) {
    std::shared_ptr<PipeChannelSender> sender;
    {
        std::lock_guard guard(lock_);
        auto it = entries_.find(channel_id);
        // lock() gives null once the command has dropped the sender, and the acknowledgement is
        // then ignored. The sender itself is called after lock_ is released.
        if (it != entries_.end()) sender = it->second.watched.lock();
    }
    if (sender) sender->acknowledge(consumed);
}

Result<int> ChannelHub::take_stream(std::uint64_t channel_id) {
    std::lock_guard guard(lock_);
    auto entry = entry_for(channel_id);
    if (!entry) return std::move(entry).take_error();
    if ((*entry)->read_fd < 0) return make_error("channel " + std::to_string(channel_id) + " is already being read");
    int fd = (*entry)->read_fd;
    (*entry)->read_fd = -1;
    return fd;
}

void ChannelHub::close_all() {
    std::map<std::uint64_t, Entry> entries;
    {
        std::lock_guard guard(lock_);
        // Swapping leaves the hub empty and lets the closes, which may wait for a frame in
        // progress, run without holding lock_.
        entries.swap(entries_);
    }
    for (auto& [id, entry] : entries) {
        if (auto sender = entry.watched.lock()) sender->close();
        if (entry.read_fd >= 0) ::close(entry.read_fd);
    }
}

std::size_t ChannelHub::size() {
    std::lock_guard guard(lock_);
    prune();
    return entries_.size();
}

} // namespace pendra::ipc
