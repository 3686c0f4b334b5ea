// The user's MCP servers, as written in ~/.config/pendra/mcp.json: which programs pendra may
// start as MCP servers, with their arguments, environment, working folder, whether they are
// enabled and which of their tools may be called without asking. pendra never edits the file;
// every reader loads it afresh, so an edit counts at the next read without a restart.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/result.hpp"

namespace pendra::mcp_config {

// One entry of `mcpServers`.
struct McpServerConfig {
    std::string command;                     // taken as written: references are not expanded
    std::vector<std::string> args;           // references expanded when the server starts
    std::map<std::string, std::string> env;  // values expanded when the server starts
    std::optional<std::string> cwd;          // expanded when the server starts
    bool enabled = true;
    std::vector<std::string> auto_tools;     // `autoTools`
};

// The whole file. Servers are ordered by name in ascending byte order, the order in which
// everything that lists them lists them.
struct McpConfigFile {
    std::map<std::string, McpServerConfig> servers;
};

// HOME/.config/pendra/mcp.json, else USERPROFILE/...; each variable only when it is set and
// valid UTF-8. Fails with "Could not resolve the home directory".
Result<std::filesystem::path> mcp_config_file_path(const paths::Environment &env);

// Reads the file. A missing, empty or white-space-only file holds no servers. Failures:
// "Could not resolve the home directory", "Could not read <path>: <cause>",
// "Invalid mcp.json: <cause>".
Result<McpConfigFile> load_mcp_config(const paths::Environment &env);

// The parsing step of load_mcp_config, for text already read (valid UTF-8, not blank). Strict
// JSON; a repeated key of the format, a wrong type or a missing `command` anywhere spoils the
// whole file. The error is the cause alone, without the "Invalid mcp.json: " prefix.
Result<McpConfigFile> parse_mcp_config(std::string_view text);

// Replaces every "${env:NAME}" by the value of NAME (nothing when it is unset or not UTF-8).
// The name ends at the first "}"; a reference without one is copied unchanged with the rest of
// the text; values are never scanned again. Cannot fail.
std::string expand_env_refs(std::string_view text, const paths::Environment &env);

} // namespace pendra::mcp_config
