// The row of `mcp_agent_injection` {servers, runtime} → {args, env, path}.
#pragma once

#include "agent_mcp/agent_injection.hpp"
#include "ipc/command_table.hpp"

namespace pendra::agent_mcp {

// The injection's JSON form, keys in the order args, env, path.
ipc::Json injection_json(const AgentMcpInjection &injection);

ipc::CommandRow mcp_agent_injection_row();

} // namespace pendra::agent_mcp
