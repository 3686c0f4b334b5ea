/*
 * Reads lines from a descriptor with a cap on how much of one line may be buffered, and writes
 * byte strings in full. next first looks for a line feed in bytes already buffered and reads more
 * only when none is there. The reads can wait for a deadline through poll. buffer_ keeps lines
 * already handed out until compaction, and start_ marks the first byte not yet given out.
 */
#include "line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os_error.hpp"

namespace pendra::mcp_server {
namespace {

constexpr std::size_t kReadChunk = 8192;

} // namespace

LineRead LineReader::next(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Only bytes not yet searched are scanned: after a miss, scanning resumes from the old end of
    // the buffer, so each byte is searched once.
    std::size_t scanned = start_;
    for (;;) {
        auto feed = buffer_.find('\n', scanned);
        if (feed != std::string::npos) {
            // The cap counts the line without its feed, so with a cap of 64 a 65-byte line is
            // refused even when it is complete. start_ does not move, so each later call gives
            // too_long again.
            if (feed - start_ > max_line_)
                return {LineStatus::too_long, {}, {}};
            std::size_t end = feed;
            if (end > start_ && buffer_[end - 1] == '\r')
                --end;
            LineRead read{LineStatus::line, buffer_.substr(start_, end - start_), {}};
            start_ = feed + 1;
            // Consumed bytes are erased only when there are more than 8192 of them and they fill
            // over half the buffer. For example, with 20000 bytes buffered and start_ at 12000,
            // the first 12000 bytes are erased. This keeps erase costs amortised.
            if (start_ > kReadChunk && start_ * 2 > buffer_.size()) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            return read;
        }
        scanned = buffer_.size();
        // An unfinished line already over the cap is refused before any further read. Memory
        // therefore stays near max_line_ plus one chunk.
        if (buffer_.size() - start_ > max_line_)
            return {LineStatus::too_long, {}, {}};
        // At end of stream, leftover bytes without a feed come out as a final line, and the call
        // after that gives end.
        if (ended_) {
            if (start_ == buffer_.size())
                return {LineStatus::end, {}, {}};
            std::size_t end = buffer_.size();
            if (buffer_[end - 1] == '\r')
                --end;
            LineRead read{LineStatus::line, buffer_.substr(start_, end - start_), {}};
            start_ = buffer_.size();
            return read;
        }
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // Less than a millisecond left truncates to zero, which counts as timed out.
            if (left.count() <= 0)
                return {LineStatus::timed_out, {}, {}};
            pollfd waiting{fd_, POLLIN, 0};
            int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return {LineStatus::failed, {}, os_error_text(errno), errno};
            if (ready == 0)
                return {LineStatus::timed_out, {}, {}};
        }
        // When every buffered byte has been handed out, the buffer is emptied before the read.
        if (start_ > 0 && start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
            scanned = 0;
        }
        char chunk[kReadChunk];
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {LineStatus::failed, {}, os_error_text(errno), errno};
        // A zero-byte read marks end of stream. The loop runs again so that a final partial line
        // or end is returned.
        if (got == 0)
            ended_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

int write_all_errno(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // On descriptors that are not sockets, such as pipes, send fails with ENOTSOCK and a plain
        // write is used instead.
        if (sent < 0 && errno == ENOTSOCK)
            sent = ::write(fd, bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return errno;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

Result<void> write_all(int fd, std::string_view bytes) {
    if (int error = write_all_errno(fd, bytes))
        return make_error(os_error_text(error));
    return {};
}

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f')
            return false;
    }
    return true;
}

} // namespace pendra::mcp_server
