/*
 * Exposes mcp_agent_injection as a blocking IPC command. It takes a list of server names and a
 * runtime, reads the real process environment, and answers with the injection as JSON or with the
 * error text.
 */
#include "agent_mcp/injection_commands.hpp"

#include "ipc/blocking_command.hpp"

namespace pendra::agent_mcp {

// Env becomes an object even when empty, and a missing path becomes null, so the answer carries
// all three keys.
ipc::Json injection_json(const AgentMcpInjection &injection) {
    ipc::Json env = ipc::Json::object();
    for (const auto &[name, value] : injection.env)
        env[name] = value;
    return ipc::Json{{"args", injection.args},
                     {"env", std::move(env)},
                     {"path", injection.path ? ipc::Json(*injection.path) : ipc::Json(nullptr)}};
}

// Reads mcp.json and writes the generated file: blocking work, done on the blocking pool.
ipc::CommandRow mcp_agent_injection_row() {
    return ipc::blocking_command(
        "mcp_agent_injection", "record AgentMcpInjection",
        [](std::vector<std::string> servers, std::string runtime) -> Result<ipc::Json> {
            auto injection = mcp_agent_injection(servers, runtime, paths::Environment::process());
            if (!injection)
                return std::move(injection).take_error();
            return injection_json(*injection);
        },
        ipc::text_list("servers"), ipc::text("runtime"));
}

} // namespace pendra::agent_mcp
