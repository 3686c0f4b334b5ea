#include "commands/argument_records.hpp"

#include "core/excerpt.hpp"

namespace pendra::commands {
namespace {

using ipc::Json;
namespace jr = ipc::json_reader;

using Fields = jr::RecordReader;

Result<std::string> read_status(const Json& value) {
    auto text = jr::read_text(value);
    if (!text) return text;
    for (auto status : kAgentWorkspaceStatuses) {
        if (*text == status) return text;
    }
    std::string expected;
    for (auto status : kAgentWorkspaceStatuses) {
        expected += expected.empty() ? "`" : ", `";
        expected.append(status).append("`");
    }
    return make_error("unknown variant `" + excerpt(*text) + "`, expected one of " + expected);
}

constexpr auto u8 = jr::read_int<std::uint8_t>;
constexpr auto u16 = jr::read_int<std::uint16_t>;
constexpr auto u32 = jr::read_int<std::uint32_t>;
constexpr auto u64 = jr::read_int<std::uint64_t>;
constexpr auto i32 = jr::read_int<std::int32_t>;
constexpr auto i64 = jr::read_int<std::int64_t>;

} // namespace

Result<Edit> read_edit(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct Edit");
    Edit edit;
    Fields fields(value);
    fields.required("startLine", +u64, edit.start_line);
    fields.required("startCh", +u64, edit.start_ch);
    fields.required("endLine", +u64, edit.end_line);
    fields.required("endCh", +u64, edit.end_ch);
    fields.required("text", jr::read_text, edit.text);
    return fields.finish(std::move(edit));
}

Result<PreviewPointerInput> read_preview_pointer_input(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct PreviewPointerInput");
    PreviewPointerInput input;
    Fields fields(value);
    fields.required("windowId", +u32, input.window_id);
    fields.required("action", jr::read_text, input.action);
    fields.required("x", jr::read_f64, input.x);
    fields.required("y", jr::read_f64, input.y);
    fields.optional("button", +u8, input.button);
    fields.optional("wheelX", jr::read_f64, input.wheel_x);
    fields.optional("wheelY", jr::read_f64, input.wheel_y);
    fields.optional("modifiers", +u64, input.modifiers);
    return fields.finish(std::move(input));
}

Result<PreviewKeyInput> read_preview_key_input(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct PreviewKeyInput");
    PreviewKeyInput input;
    Fields fields(value);
    fields.required("windowId", +u32, input.window_id);
    fields.required("action", jr::read_text, input.action);
    fields.required("keyCode", +u16, input.key_code);
    fields.required("key", jr::read_text, input.key);
    fields.optional("text", jr::read_text, input.text);
    fields.optional("modifiers", +u64, input.modifiers);
    return fields.finish(std::move(input));
}

Result<AgentWorkspace> read_agent_workspace(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct AgentWorkspace");
    AgentWorkspace workspace;
    Fields fields(value);
    fields.required("id", jr::read_text, workspace.id);
    fields.required("repoPath", jr::read_text, workspace.repo_path);
    fields.required("worktreePath", jr::read_text, workspace.worktree_path);
    fields.required("branch", jr::read_text, workspace.branch);
    fields.required("runtime", jr::read_text, workspace.runtime);
    fields.required("task", jr::read_text, workspace.task);
    fields.required("status", read_status, workspace.status);
    fields.required("createdAt", +i64, workspace.created_at);
    fields.optional("startedAt", +i64, workspace.started_at);
    fields.optional("completedAt", +i64, workspace.completed_at);
    fields.optional("exitCode", +i32, workspace.exit_code);
    fields.optional("sessionId", jr::read_text, workspace.session_id);
    fields.optional("label", jr::read_text, workspace.label);
    fields.optional("notes", jr::read_text, workspace.notes);
    fields.optional("execution", jr::read_text, workspace.execution);
    fields.optional("sshHost", jr::read_text, workspace.ssh_host);
    fields.optional("tmuxSession", jr::read_text, workspace.tmux_session);
    return fields.finish(std::move(workspace));
}

Result<AgentWorkspacePatch> read_agent_workspace_patch(const Json& value) {
    if (!value.is_object()) return jr::invalid_type(value, "struct AgentWorkspacePatch");
    AgentWorkspacePatch patch;
    Fields fields(value);
    fields.optional("status", read_status, patch.status);
    fields.optional("startedAt", +i64, patch.started_at);
    fields.optional("completedAt", +i64, patch.completed_at);
    fields.optional("exitCode", +i32, patch.exit_code);
    fields.optional("sessionId", jr::read_text, patch.session_id);
    fields.optional("label", jr::read_text, patch.label);
    fields.optional("notes", jr::read_text, patch.notes);
    return fields.finish(std::move(patch));
}

} // namespace pendra::commands
