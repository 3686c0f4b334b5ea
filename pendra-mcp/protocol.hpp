// The server's protocol layer: JSON-RPC 2.0 requests one per line, one reply line per request
// that has an `id`, methods ping, initialize, server/discover, tools/list and tools/call.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server_state.hpp"

namespace pendra::mcp_server {

enum class JsonRpcErrorKind {
    ParseError,
    InvalidRequest,
    MethodNotFound,
    InvalidParams,
    UnsupportedVersion
};

// Protocol versions we speak, preferred first.
Json supported_versions();

Json error_reply(const Json &id, JsonRpcErrorKind kind, const std::string &message);
Json success_reply(const Json &id, const Json &result);

// Handles one line (valid UTF-8, line ending removed) and gives the reply line to write, if
// any, without its line feed. Parse and request errors are also written to `log`.
std::optional<std::string> handle_line(ServerState &state, ConnectionState &connection,
                                       std::string_view line, std::FILE *log = stderr);

// Serves one connection until it ends: reads with `reader` (which may already hold bytes that
// followed the token line) and writes each reply to `write_fd`.
class LineReader;
void serve_mcp_connection(ServerState &state, LineReader &reader, int write_fd);

} // namespace pendra::mcp_server
