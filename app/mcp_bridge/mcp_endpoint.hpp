// The application's side of its MCP endpoint: started once by setup, its file removed on exit
// when it is still ours, and the `mcp` relay mode of the executable.
#pragma once

#include "core/paths.hpp"
#include "platform/platform.hpp"

namespace pendra::mcp_bridge {

// Makes a token, listens on mcp.sock in the MCP data folder, publishes mcp-endpoint.json and
// starts the listener thread. Failures are reported on standard error; setup goes on.
void start_mcp_endpoint(platform::Shell &shell, const paths::Environment &env);

// Removes mcp-endpoint.json when it still names this run's token; the socket stays.
void remove_own_endpoint_file(const paths::Environment &env);

// `pendra mcp`: relays standard input and output to the running application; the status.
int run_mcp_relay(const paths::Environment &env);

} // namespace pendra::mcp_bridge
