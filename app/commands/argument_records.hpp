// The records that commands take as arguments, with their readers. A reader follows the same
// rules as every argument: a missing required field is "missing field `x`", a value of the
// wrong kind or width is described the JSON reader's way, an optional field that is missing
// or null is absent, and keys a record does not know are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// One coding agent's place of work. Fields after createdAt are optional.
struct AgentWorkspace {
    std::string id;
    std::string repo_path;
    std::string worktree_path;
    std::string branch;
    std::string runtime;
    std::string task;
    std::string status; // one of kAgentWorkspaceStatuses
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> session_id;
    std::optional<std::string> label;
    std::optional<std::string> notes;
    std::optional<std::string> execution;
    std::optional<std::string> ssh_host;
    std::optional<std::string> tmux_session;
};

// A partial update of an AgentWorkspace: a present field replaces, an absent one keeps.
struct AgentWorkspacePatch {
    std::optional<std::string> status;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> session_id;
    std::optional<std::string> label;
    std::optional<std::string> notes;
};

// The closed set of workspace statuses; any other text is refused.
inline constexpr std::string_view kAgentWorkspaceStatuses[] = {
    "queued", "running", "waiting-input", "completed", "errored", "paused", "archived"};

Result<Edit> read_edit(const ipc::Json& value);
Result<PreviewPointerInput> read_preview_pointer_input(const ipc::Json& value);
Result<PreviewKeyInput> read_preview_key_input(const ipc::Json& value);
Result<AgentWorkspace> read_agent_workspace(const ipc::Json& value);
Result<AgentWorkspacePatch> read_agent_workspace_patch(const ipc::Json& value);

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
