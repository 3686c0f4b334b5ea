// The two pane tools, their argument check and the shapes of tool results.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server_state.hpp"

namespace pendra::mcp_server {

struct ToolDef {
    std::string name;
    std::string title;
    std::string description;
    Json input_schema;
    bool read_only = true;
};

const std::vector<ToolDef> &mcp_tool_list();

// Runs one call of a listed tool and gives its tool result. `input_responses` is the client's
// `inputResponses` member when it sent one.
Json call_tool(ServerState &state, ConnectionState &connection, const ToolDef &tool,
               const Json &arguments, const Json *input_responses, bool can_elicit);

// The first rule of the (small) JSON Schema subset that the arguments break, or nothing.
std::optional<std::string> validate_arguments(const Json &schema, const Json &arguments);

bool consent_given(const Json *input_responses);

Json error_result(const std::string &message);
Json structured_result(const Json &value);

} // namespace pendra::mcp_server
