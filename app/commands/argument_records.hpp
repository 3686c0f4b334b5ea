// The records that commands take as arguments, with their readers. A reader follows the same
// rules as every argument: a missing required field is "missing field `x`", a value of the
// wrong kind or width is described the JSON reader's way, an optional field that is missing
// or null is absent, and keys a record does not know are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent_store/workspace_record.hpp"
#include "ipc/args.hpp"

namespace pendra::commands {

// One replacement of a range of a document (editor_apply).
struct Edit {
    std::uint64_t start_line = 0;
    std::uint64_t start_ch = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_ch = 0;
    std::string text;
};

// A pointer event for a shared window; x and y are fractions of the window's size.
struct PreviewPointerInput {
    std::uint32_t window_id = 0;
    std::string action; // "down", "up", "move" or "wheel"
    double x = 0;
    double y = 0;
    std::optional<std::uint8_t> button;
    std::optional<double> wheel_x;
    std::optional<double> wheel_y;
    std::optional<std::uint64_t> modifiers;
};

// A key event for a shared window.
struct PreviewKeyInput {
    std::uint32_t window_id = 0;
    std::string action; // "down" or "up"
    std::uint16_t key_code = 0;
    std::string key;
    std::optional<std::string> text;
    std::optional<std::uint64_t> modifiers;
};

// The agent workspace record and its patch belong to the workspace store.
using agent_store::AgentWorkspace;
using agent_store::AgentWorkspacePatch;
using agent_store::kAgentWorkspaceStatuses;
using agent_store::read_agent_workspace;
using agent_store::read_agent_workspace_patch;

Result<Edit> read_edit(const ipc::Json& value);
Result<PreviewPointerInput> read_preview_pointer_input(const ipc::Json& value);
Result<PreviewKeyInput> read_preview_key_input(const ipc::Json& value);

// Argument descriptors for the records.
inline ipc::arg::Payload<Edit> edit_arg(std::string_view key) { return {key, "record Edit", read_edit}; }
inline ipc::arg::Payload<PreviewPointerInput> pointer_input_arg(std::string_view key) {
    return {key, "record PreviewPointerInput", read_preview_pointer_input};
}
inline ipc::arg::Payload<PreviewKeyInput> key_input_arg(std::string_view key) {
    return {key, "record PreviewKeyInput", read_preview_key_input};
}
inline ipc::arg::Payload<AgentWorkspace> agent_workspace_arg(std::string_view key) {
    return {key, "record AgentWorkspace", read_agent_workspace};
}
inline ipc::arg::Payload<AgentWorkspacePatch> agent_workspace_patch_arg(std::string_view key) {
    return {key, "record AgentWorkspacePatch", read_agent_workspace_patch};
}

} // namespace pendra::commands
