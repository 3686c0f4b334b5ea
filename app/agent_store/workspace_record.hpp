// The agent workspace record: one coding agent's place of work (a worktree made from a
// repository, its branch, the runtime started there, the task and the run's status and times),
// the partial update the interface sends, and their JSON forms. The same reading rules hold for
// the store file and for command arguments: the eight fields up to createdAt are required, the
// others may be missing or null, unknown keys are ignored, integers must fit their width, and
// the status is one of seven texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/json_reader.hpp"

namespace pendra::agent_store {

using Json = nlohmann::ordered_json;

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
    // The user let the agent act without asking; a restart of the agent passes the same choice.
    std::optional<bool> skip_permissions;

    bool operator==(const AgentWorkspace &) const = default;
};

// A partial update of an AgentWorkspace: a present field replaces, an absent one keeps, so a
// patch can blank a label but never unset it.
struct AgentWorkspacePatch {
    std::optional<std::string> status;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> completed_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> session_id;
    std::optional<std::string> label;
    std::optional<std::string> notes;
};

// The closed set of workspace statuses (case-sensitive); any other text is refused.
inline constexpr std::string_view kAgentWorkspaceStatuses[] = {
    "queued", "running", "waiting-input", "completed", "errored", "paused", "archived"};

Result<AgentWorkspace> read_agent_workspace(const Json &value);
Result<AgentWorkspacePatch> read_agent_workspace_patch(const Json &value);

// The record as JSON: keys in declared order, unset optional fields left out (never null).
Json workspace_json(const AgentWorkspace &workspace);

// Applies every present field of the patch; nothing else changes and nothing is validated
// (any status may follow any other).
void apply_patch(AgentWorkspace &workspace, const AgentWorkspacePatch &patch);

} // namespace pendra::agent_store
