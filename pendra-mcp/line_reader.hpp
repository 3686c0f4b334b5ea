// Line-at-a-time reading and writing on a file descriptor, shared by the server, the relay and
// the token check. Every line is bounded: a peer that never sends a line feed cannot make us
// hold more than kMaxLineBytes of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::mcp_server {

// One request or reply line at most: far above any screen or tool list we send, small enough
// that a runaway peer cannot exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

enum class LineStatus { line, end, too_long, failed, timed_out };

struct LineRead {
    LineStatus status = LineStatus::end;
    std::string line;  // without its line feed (and a carriage return before it)
    std::string error; // for failed: the system's error text
    int code = 0;      // for failed: errno
};

// A buffered reader (8 KiB reads) over a descriptor it does not own.
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes)
        : fd_(fd), max_line_(max_line) {}

    // The next line: everything up to a line feed, or what is left at the end of the stream.
    // With a deadline, a read that would pass it gives timed_out. Interrupted reads are retried.
    LineRead next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Bytes that another reader of the same descriptor read ahead, to be handed out first.
    void prime(std::string_view bytes) { buffer_.append(bytes); }

    // Bytes that arrived after the last line handed out.
    std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }

  private:
    int fd_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

// Writes all of the bytes (retrying short and interrupted writes); a broken pipe is an error,
// never a signal (send with MSG_NOSIGNAL on sockets, SIGPIPE ignored elsewhere).
Result<void> write_all(int fd, std::string_view bytes);
// The same, giving the errno of the failed write (0 on success), for callers that treat a
// broken pipe differently from other failures.
int write_all_errno(int fd, std::string_view bytes);

// Whether a line is blank: nothing but white space.
bool is_blank(std::string_view line);

} // namespace pendra::mcp_server
