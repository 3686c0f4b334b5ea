// The pane bridge: how an MCP connection thread asks the interface a question and waits for
// the answer. The question goes to every window as the event "pendra://mcp-ask" with an id;
// the interface answers with the command `mcp_answer`, which hands the answer to the waiting
// thread by that id. A question nobody answers in time fails; a late answer finds nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "ipc/command_table.hpp"
#include "state/state.hpp"

namespace pendra::mcp_bridge {

inline constexpr std::string_view kAskEvent = "pendra://mcp-ask";

// One question's reply channel: filled once by `mcp_answer`, read once by the waiting thread.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<Result<nlohmann::json>> reply;
};

// Sends the event; false when it could not be sent.
using EmitQuestion = std::function<bool(const nlohmann::ordered_json &payload)>;

// Asks one question (an object with `kind` and its fields; the id is added here) and waits
// at most `limit` for the answer.
Result<nlohmann::json> ask_ui(const EmitQuestion &emit, state::McpBridge &bridge,
                              const nlohmann::json &question, std::chrono::milliseconds limit);

// What `mcp_answer` does: the first answer for a pending id reaches its question; an answer
// for an id that is not pending (never asked, answered, timed out) is dropped.
void deliver_answer(state::McpBridge &bridge, std::uint64_t id,
                    const std::optional<nlohmann::ordered_json> &result,
                    const std::optional<std::string> &error);

ipc::CommandRow mcp_answer_row();

} // namespace pendra::mcp_bridge
