// One call of a named command from a page: its name, the calling window, the payload and the
// one-shot answer. An invocation is moved, never copied, and is answered exactly once: one
// that is dropped unanswered rejects itself, so no page promise is left hanging.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "ipc/channel.hpp"

namespace pendra::platform {
class Shell;
}

namespace pendra::ipc {

class StateRegistry;

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The command's payload: a JSON value (normally an object of arguments) or raw bytes.
using Payload = std::variant<Json, Bytes>;

class Answerer {
  public:
    virtual ~Answerer() = default;
    // Exactly one of these is called, once, from any thread.
    virtual void resolve(Json value) = 0;
    virtual void reject(Json error) = 0;
};

struct CallerInfo {
    std::string window_label;
    std::string webview_label;
    // The page load that sent the call (see page_resources.hpp); 0 for native callers.
    std::uint64_t page = 0;
};

// The longest error text a page is answered with; longer ones are cut, saying how long they were.
inline constexpr std::size_t kMaxErrorCharacters = 1000;

class Invocation {
  public:
    Invocation(std::string name, CallerInfo caller, Payload payload,
               std::unique_ptr<Answerer> answerer, std::shared_ptr<ChannelBinder> channels = {},
               platform::Shell* shell = nullptr);
    Invocation(Invocation&&) noexcept = default;
    Invocation& operator=(Invocation&&) = delete;
    Invocation(const Invocation&) = delete;
    ~Invocation();

    const std::string& name() const { return name_; }
    const CallerInfo& caller() const { return caller_; }
    const Payload& payload() const { return payload_; }
    platform::Shell* shell() const { return shell_; }
    ChannelBinder* channels() const { return channels_.get(); }
    const StateRegistry* states() const { return states_; }
    void set_states(const StateRegistry* states) { states_ = states; }

    bool answered() const { return answerer_ == nullptr; }
    void resolve(Json value);
    void reject(std::string message);

  private:
    std::string name_;
    CallerInfo caller_;
    Payload payload_;
    std::unique_ptr<Answerer> answerer_;
    std::shared_ptr<ChannelBinder> channels_;
    platform::Shell* shell_ = nullptr;
    const StateRegistry* states_ = nullptr;
};

} // namespace pendra::ipc
