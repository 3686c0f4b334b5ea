// The endpoint: a unix-domain socket `mcp.sock` in the MCP data folder, served only to a
// connection whose first line is this run's token, and `mcp-endpoint.json` beside it, which
// names the socket, the token and our process id. Both can be opened by the owner alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "server_state.hpp"

namespace pendra::mcp_server {

inline constexpr std::string_view kSocketName = "mcp.sock";
inline constexpr std::string_view kEndpointFileName = "mcp-endpoint.json";

struct Endpoint {
    std::string transport = "unix"; // "unix" or "tcp"
    std::string path;               // unix
    std::uint16_t port = 0;         // tcp, on 127.0.0.1
    std::string token;
    std::uint32_t pid = 0;
};

// The endpoint file's text: indented by two spaces, keys in a fixed order, no final line feed.
std::string endpoint_text(const Endpoint &endpoint);
// Reads an endpoint file's text: keys in any order; the form's key, `token` and `pid` required.
Result<Endpoint> parse_endpoint(std::string_view text);

struct McpListener {
    int fd = -1;
    Endpoint endpoint;
};

// Makes the folder (0700) when missing, clears a socket file that no live server answers on
// (one that does belongs to another running instance and is left alone), binds and listens.
Result<McpListener> listen_unix(const std::filesystem::path &socket_path, std::string token);

// Writes the endpoint file through a temporary sibling created 0600 (exclusively, never
// through a link) before the token is written into it, then renames it into place.
Result<std::filesystem::path> write_endpoint_file(const std::filesystem::path &folder,
                                                  const Endpoint &endpoint);

// Removes the endpoint file only when it still names `token`: a later instance may have
// published its own since.
void remove_endpoint_file_if_ours(const std::filesystem::path &folder, const std::string &token);

// Limits on a connection's first line: a client that stays silent or never ends the line is
// dropped on its own thread and holds up nobody.
struct TokenLineLimits {
    std::chrono::milliseconds time{5000};
    std::size_t bytes = 1024; // the token is 64 characters; trailing white space gets the rest
};

// Whether the first line (line ending removed) is the token: trailing white space is dropped,
// then the lengths must agree and the bytes are compared in a time that does not depend on
// where they differ.
bool token_line_matches(std::string_view line, std::string_view token);

// Accepts connections until accept fails for good; every connection is checked and served on
// a detached thread of its own. Closes `listen_fd` when it ends.
void mcp_listener_loop(std::shared_ptr<ServerState> state, std::string token,
                       std::filesystem::path folder, int listen_fd, TokenLineLimits limits = {},
                       std::FILE *log = stderr);

// The start-up sequence: listen, publish, start the thread "pendra-mcp". Every failure is
// reported on `log` and leaves the caller running without an endpoint. Gives whether the
// listener runs.
bool start_mcp_endpoint(const std::optional<std::filesystem::path> &folder, std::string token,
                        std::shared_ptr<ServerState> state, std::FILE *log = stderr);

} // namespace pendra::mcp_server
