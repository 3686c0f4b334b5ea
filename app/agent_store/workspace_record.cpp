/*
 * Reads the workspace record and its patch from JSON, writes the record back out, and applies a
 * patch to a record. Both readers first require a JSON object. They then pass each key through a
 * RecordReader, which fills one struct field using a per-field reader (text, sized integer, bool,
 * or the status check). The filled struct goes to finish, which gives either the value or the
 * error. workspace_json writes every record field under the same key the reader uses, so a record
 * read back from its own output has the same values. apply_patch touches only the seven fields a
 * patch can carry.
 */
#include "agent_store/workspace_record.hpp"

#include "core/excerpt.hpp"

namespace pendra::agent_store {
namespace {

namespace jr = ipc::json_reader;

// Accepts only a text exactly equal to one of kAgentWorkspaceStatuses; when the value is not text,
// the text reader's error passes straight through.
Result<std::string> read_status(const Json &value) {
    auto text = jr::read_text(value);
    if (!text)
        return text;
    for (auto status : kAgentWorkspaceStatuses) {
        if (*text == status)
            return text;
    }
    // Builds the expected list for the message: the first pass adds a backtick to the empty
    // string, giving `queued`, and each later pass adds a comma, a space and the next name, as in
    // `queued`, `running`. The refused text goes through excerpt before it is placed in the
    // message.
    std::string expected;
    for (auto status : kAgentWorkspaceStatuses) {
        expected += expected.empty() ? "`" : ", `";
        expected.append(status).append("`");
    }
    return make_error("unknown variant `" + excerpt(*text) + "`, expected one of " + expected);
}

// Integer readers at the two widths the record uses; a number that does not fit the width is
// refused by read_int.
constexpr auto i32 = jr::read_int<std::int32_t>;
constexpr auto i64 = jr::read_int<std::int64_t>;

// Writes the key only when the optional holds a value, so unset fields are absent from the JSON
// rather than written as null.
template <typename T> void put_optional(Json &out, const char *key, const std::optional<T> &value) {
    if (value)
        out[key] = *value;
}

template <typename T>
void replace_if_present(std::optional<T> &field, const std::optional<T> &value) {
    if (value)
        field = *value;
}

} // namespace

Result<AgentWorkspace> read_agent_workspace(const Json &value) {
    // Anything other than an object, including null or an array, is refused before any key is
    // read.
    if (!value.is_object())
        return jr::invalid_type(value, "struct AgentWorkspace");
    AgentWorkspace workspace;
    jr::RecordReader fields(value);
    fields.required("id", jr::read_text, workspace.id);
    fields.required("repoPath", jr::read_text, workspace.repo_path);
    fields.required("worktreePath", jr::read_text, workspace.worktree_path);
    fields.required("branch", jr::read_text, workspace.branch);
    fields.required("runtime", jr::read_text, workspace.runtime);
    fields.required("task", jr::read_text, workspace.task);
    fields.required("status", read_status, workspace.status);
    // createdAt is the only required number; when it is missing, the whole record fails instead of
    // defaulting to 0.
    fields.required("createdAt", +i64, workspace.created_at);
    fields.optional("startedAt", +i64, workspace.started_at);
    fields.optional("completedAt", +i64, workspace.completed_at);
    fields.optional("exitCode", +i32, workspace.exit_code);
    fields.optional("sessionId", jr::read_text, workspace.session_id);
    fields.optional("label", jr::read_text, workspace.label);
    fields.optional("notes", jr::read_text, workspace.notes);
    // execution, sshHost, tmuxSession and skipPermissions exist only on the record: the patch
    // reader below never reads them, so only an upsert can change them.
    fields.optional("execution", jr::read_text, workspace.execution);
    fields.optional("sshHost", jr::read_text, workspace.ssh_host);
    fields.optional("tmuxSession", jr::read_text, workspace.tmux_session);
    fields.optional("skipPermissions", jr::read_bool, workspace.skip_permissions);
    return fields.finish(std::move(workspace));
}

Result<AgentWorkspacePatch> read_agent_workspace_patch(const Json &value) {
    if (!value.is_object())
        return jr::invalid_type(value, "struct AgentWorkspacePatch");
    AgentWorkspacePatch patch;
    jr::RecordReader fields(value);
    // Every patch key is optional, so an empty object is a valid patch that changes nothing; a
    // status that is present is still checked against the closed set.
    fields.optional("status", read_status, patch.status);
    fields.optional("startedAt", +i64, patch.started_at);
    fields.optional("completedAt", +i64, patch.completed_at);
    fields.optional("exitCode", +i32, patch.exit_code);
    fields.optional("sessionId", jr::read_text, patch.session_id);
    fields.optional("label", jr::read_text, patch.label);
    fields.optional("notes", jr::read_text, patch.notes);
    return fields.finish(std::move(patch));
}

Json workspace_json(const AgentWorkspace &workspace) {
    Json out = Json::object();
    // The eight required fields are always written, even when they hold empty text or 0.
    out["id"] = workspace.id;
    out["repoPath"] = workspace.repo_path;
    out["worktreePath"] = workspace.worktree_path;
    out["branch"] = workspace.branch;
    out["runtime"] = workspace.runtime;
    out["task"] = workspace.task;
    out["status"] = workspace.status;
    out["createdAt"] = workspace.created_at;
    put_optional(out, "startedAt", workspace.started_at);
    put_optional(out, "completedAt", workspace.completed_at);
    put_optional(out, "exitCode", workspace.exit_code);
    put_optional(out, "sessionId", workspace.session_id);
    put_optional(out, "label", workspace.label);
    put_optional(out, "notes", workspace.notes);
    put_optional(out, "execution", workspace.execution);
    put_optional(out, "sshHost", workspace.ssh_host);
    put_optional(out, "tmuxSession", workspace.tmux_session);
    put_optional(out, "skipPermissions", workspace.skip_permissions);
    return out;
}

void apply_patch(AgentWorkspace &workspace, const AgentWorkspacePatch &patch) {
    // status is a plain string on the record, not an optional, so it is assigned directly rather
    // than through replace_if_present.
    if (patch.status)
        workspace.status = *patch.status;
    replace_if_present(workspace.started_at, patch.started_at);
    replace_if_present(workspace.completed_at, patch.completed_at);
    replace_if_present(workspace.exit_code, patch.exit_code);
    replace_if_present(workspace.session_id, patch.session_id);
    replace_if_present(workspace.label, patch.label);
    replace_if_present(workspace.notes, patch.notes);
}

} // namespace pendra::agent_store
