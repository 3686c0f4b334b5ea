// The native end of an ordered stream to one page ("channel"). The page makes the channel,
// passes its reference ("__CHANNEL__:<n>") as a command argument, and the native side gets a
// sender bound to the calling webview. Messages arrive in the order they were sent.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "core/result.hpp"

namespace pendra::ipc {

class ChannelSender {
  public:
    virtual ~ChannelSender() = default;

    // Sends one JSON message. Blocks while the stream is full, so a fast producer is held
    // back by a slow page instead of growing memory; never call it on the main thread.
    // Returns false once the page side is gone (page reloaded, window closed).
    virtual bool send(const nlohmann::ordered_json& message) = 0;
    // Sends {data: <bytes>}; the page receives the bytes as a Uint8Array, not as numbers.
    virtual bool send_data(std::span<const std::uint8_t> bytes) = 0;
    virtual bool closed() const = 0;
    // Ends the stream from the native side; later sends return false.
    virtual void close() = 0;
};

// Binds channel references of one invocation to its calling webview.
class ChannelBinder {
  public:
    virtual ~ChannelBinder() = default;
    virtual Result<std::shared_ptr<ChannelSender>> bind(std::uint64_t channel_id) = 0;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

} // namespace pendra::ipc
