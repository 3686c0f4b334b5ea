// The stdio relay: how an agent that starts MCP servers as child processes reaches the running
// application. Finds it through the endpoint file, proves itself with the token line, then
// copies lines both ways until the application closes the connection.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

namespace pendra::mcp_server {

// Runs the relay between `in_fd`/`out_fd` and the endpoint in `folder`; gives the exit status
// (0 or 1). Messages go to `err` as "pendra mcp: ..." lines.
int run_mcp_stdio(const std::optional<std::filesystem::path> &folder, int in_fd = 0, int out_fd = 1,
                  std::FILE *err = stderr);

} // namespace pendra::mcp_server
