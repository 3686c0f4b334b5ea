// The nine commands through which the interface sees the user's MCP servers: which exist and
// whether they run, their tools and resources, and calling a tool (with the rule for calls
// nobody confirmed). Answers are reduced to plain text for the assistant.
#pragma once

#include <string>

#include "ipc/command_table.hpp"
#include "mcp_client/mcp_connection.hpp"

namespace pendra::mcp_client {

// The starter file mcp_config_create writes: one disabled example server.
extern const std::string_view kStarterConfig;

// Whether a tool may be called without the user confirming it: listed in the server's
// `autoTools`, or found in the last tool list marked read-only and not destructive.
bool unattended_call_allowed(const mcp_config::McpServerConfig &config,
                             const std::vector<ToolInfo> &tools, const std::string &tool);
std::string unattended_refusal(const std::string &tool, const std::string &server);

struct ToolCallText {
    std::string text;
    bool is_error = false;
};
// A tools/call result reduced to text: the text and embedded-resource texts of `content`,
// else `structuredContent` as compact JSON, joined by blank lines.
ToolCallText reduce_tool_result(const Json &result);
// The texts of a resources/read result's `contents`, joined by blank lines.
std::string reduce_resource_contents(const Json &result);
// A resources/list result as ResourceInfo rows (uri, name, description, mimeType).
Result<Json> read_resources_list(const Json &result);

// mcp_call_tool's body: connect, apply the unattended rule, call, reduce the answer to
// {text, is_error}.
Result<Json> call_tool(McpManager &manager, const std::string &name, const std::string &tool,
                       std::optional<Json> arguments, bool unattended,
                       const paths::Environment &env);

// Writes the starter mcp.json unless something exists at the path; the path either way.
Result<std::string> create_starter_config(const paths::Environment &env);

ipc::CommandRow mcp_list_servers_row();
ipc::CommandRow mcp_config_path_row();
ipc::CommandRow mcp_config_create_row();
ipc::CommandRow mcp_connect_row();
ipc::CommandRow mcp_disconnect_row();
ipc::CommandRow mcp_list_tools_row();
ipc::CommandRow mcp_list_resources_row();
ipc::CommandRow mcp_read_resource_row();
ipc::CommandRow mcp_call_tool_row();

} // namespace pendra::mcp_client
