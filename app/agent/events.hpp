// The two agent events, sent to every window: `agent:output` for what an agent (or a worktree
// bootstrap) printed and `agent:exit` once per started agent, after all its output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/invocation.hpp"

namespace pendra::platform {
class Shell;
}

namespace pendra::agents {

inline constexpr std::string_view kAgentOutputEvent = "agent:output";
inline constexpr std::string_view kAgentExitEvent = "agent:exit";

struct AgentOutput {
    std::string workspace_id;
    std::string stream; // "stdout" for an agent's terminal; the bootstrap also sends "stderr"
    std::string data;   // text; invalid UTF-8 is replaced with U+FFFD when the event is built
};

struct AgentExit {
    std::string workspace_id;
    std::optional<std::int32_t> code; // none when waiting failed
    std::optional<std::string> error; // "wait: <cause>" when waiting failed
};

// {workspaceId, stream, data} and {workspaceId, code, error}, keys in that order.
ipc::Json agent_output_payload(const AgentOutput &output);
ipc::Json agent_exit_payload(const AgentExit &exit);

// Sends `agent:output` to every window. Safe from any thread; the event service queues it for
// the windows and cannot fail.
void emit_agent_output(platform::Shell &application, const AgentOutput &output);
void emit_agent_exit(platform::Shell &application, const AgentExit &exit);

} // namespace pendra::agents
