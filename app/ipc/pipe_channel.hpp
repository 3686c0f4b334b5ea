// Channels carried over pipes: the native sender writes a channel's frames into a pipe, and
// the platform backend reads the other end into the page (the GTK shell pushes what it reads
// into the page in large pieces; a streaming response of the scheme can serve it too). The
// pipe's buffer is the stream's only queue, so a full pipe holds the sender back and memory
// stays flat.
//
// Frames on the wire: kind (1 byte), payload length (4 bytes, little endian), payload.
//   0 preamble (empty; lets the page's fetch resolve at once), 1 JSON text,
//   2 bytes delivered as {data: Uint8Array}.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ipc/channel.hpp"

namespace pendra::ipc {

enum class FrameKind : std::uint8_t { preamble = 0, json = 1, data = 2 };

inline constexpr std::size_t kFrameHeader = 5;
// Large enough for a 64 KiB terminal batch plus headers many times over; Linux allows an
// unprivileged process up to 1 MiB per pipe by default.
inline constexpr int kPipeCapacity = 1 << 20;

// The backend reads the pipe as fast as it can whatever the page does, so the pipe alone does
// not hold a sender back. The page therefore acknowledges what it has taken
// in, and a sender waits while more than this many bytes are sent but not acknowledged. A
// page that falls behind stops acknowledging, and the program behind the sender waits.
inline constexpr std::uint64_t kAcknowledgeWindow = 2u << 20;

class PipeChannelSender : public ChannelSender {
  public:
    // Takes ownership of the pipe's write end (made non-blocking).
    explicit PipeChannelSender(int write_fd);
    ~PipeChannelSender() override;

    bool send(const nlohmann::ordered_json& message) override;
    bool send_data(std::span<const std::uint8_t> bytes) override;
    bool closed() const override { return closed_.load(); }
    void close() override;

    // The page has taken in `consumed` bytes of frames in all (a running total).
    void acknowledge(std::uint64_t consumed);

  private:
    bool write_frame(FrameKind kind, std::span<const std::uint8_t> payload);
    bool write_all(const std::uint8_t* data, std::size_t size);
    bool wait_for_window();

    std::mutex write_lock_; // one frame at a time, so frames never interleave
    int fd_;
    std::atomic<bool> closed_{false};
    std::uint64_t sent_ = 0; // frame bytes written, preamble excluded (under write_lock_)
    std::mutex acknowledged_lock_;
    std::condition_variable acknowledged_changed_;
    std::uint64_t acknowledged_ = 0;
};

// How long a channel waits for its other side (a stream the page fetched but no command bound,
// or a bound one the page never fetched) before it is closed, and how many may wait at once
// in one webview: each holds a pipe, so a page must not be able to pile them up.
inline constexpr std::chrono::seconds kUnpairedChannelLifetime{10};
inline constexpr std::size_t kMaxUnpairedChannels = 64;

// The channels of one webview, by the page's channel id. A channel comes into being from
// whichever side asks first: the command that binds it, or the page's request for its stream.
class ChannelHub : public ChannelBinder {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ChannelHub(Clock now = [] { return std::chrono::steady_clock::now(); })
        : now_(std::move(now)) {}
    ~ChannelHub() override;

    Result<std::shared_ptr<ChannelSender>> bind(std::uint64_t channel_id) override;
    // The read end for the page's stream request; the caller owns the returned descriptor.
    Result<int> take_stream(std::uint64_t channel_id);
    // The page's acknowledgement of what it has taken in from a channel.
    void acknowledge(std::uint64_t channel_id, std::uint64_t consumed);
    // The page is gone (reload, navigation, window closed): every sender is closed.
    void close_all();
    // Channels still open or waiting for their other side.
    std::size_t size();

  private:
    struct Entry {
        // Held here until a command binds the channel; afterwards only watched, so the
        // channel ends when its command lets go of the sender.
        std::shared_ptr<PipeChannelSender> sender;
        std::weak_ptr<PipeChannelSender> watched;
        int read_fd = -1; // -1 once handed to the page
        bool bound = false;
        std::chrono::steady_clock::time_point made;
        // Only one side has come: waits for the other until made + kUnpairedChannelLifetime.
        bool unpaired() const { return bound == (read_fd >= 0); }
    };
    Result<Entry*> entry_for(std::uint64_t channel_id);
    void prune();

    Clock now_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, Entry> entries_;
};

} // namespace pendra::ipc
