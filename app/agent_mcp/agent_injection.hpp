// Handing the user's MCP servers (mcp.json) to a coding-agent program in the form that program
// reads: command-line overrides for codex, a generated --mcp-config file for claude-code and an
// OPENCODE_CONFIG file for opencode. Values of the servers' variables may be secrets: they are
// never put on an agent's command line; they travel only in owner-only files (0600 in the
// 0700 folder of mcp.json).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/result.hpp"

namespace pendra::agent_mcp {

// What an agent needs to start with the chosen servers: arguments to append after its own,
// variables to add to its environment, and the generated file, if one was written.
struct AgentMcpInjection {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
};

inline constexpr std::string_view kClaudeConfigName = "agent-mcp.json";
inline constexpr std::string_view kOpencodeConfigName = "agent-opencode.json";
// The variables of servers handed to codex, read by the small /bin/sh step that starts each of
// those servers.
inline constexpr std::string_view kCodexEnvName = "agent-codex-env.sh";
// The published location of opencode's configuration schema.
inline constexpr std::string_view kOpencodeSchema = "https://opencode.ai/config.json";

// The servers named in `servers` (in that order, a name listed twice taken twice) that mcp.json
// holds and enables, in the form `runtime` ("codex", "claude-code", "opencode") reads.
Result<AgentMcpInjection> mcp_agent_injection(const std::vector<std::string> &servers,
                                              std::string_view runtime,
                                              const paths::Environment &env);

// Writes `bytes` to <folder of mcp.json>/<file_name>, replacing the file whole, mode 0600, the
// folder made (or tightened to) 0700. Answers the path.
Result<std::string> write_agent_config_file(std::string_view file_name, std::string_view bytes,
                                            const paths::Environment &env);

// "${env:NAME}" becomes "${NAME}" (claude-code's form) or "{env:NAME}" (opencode's form); a
// reference without its closing brace is left as it is, with the rest of the text.
std::string to_plain_env_refs(std::string_view text);
std::string to_opencode_env_refs(std::string_view text);

// A TOML basic string: between double quotes, with backslash, double quote and every control
// character escaped, so any text reads back as itself.
std::string toml_quote(std::string_view text);

// A key of a dotted TOML key path: bare when TOML allows it (A-Z a-z 0-9 _ -), else quoted.
std::string toml_key(std::string_view name);

} // namespace pendra::agent_mcp
