// Talking to a running agent (typing into it, stopping it, asking whether it runs) and the
// probes around a launch: whether a tmux session exists, whether an agent program is
// installed locally or on an ssh host, and where new agent worktrees go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "state/state.hpp"

namespace pendra::agents {

inline constexpr std::string_view kWorktreeRootFolderName = "agent-worktrees";

// Writes all bytes to the agent's terminal. "No active agent for <id>", "Write error: <cause>".
Result<void> agent_write(state::AppState &state, const std::string &workspace_id,
                         std::span<const std::uint8_t> data);
// Sends SIGHUP to the started process once; a missing agent or a second kill is not an error.
Result<void> agent_kill(state::AppState &state, const std::string &workspace_id);
bool agent_is_running(state::AppState &state, const std::string &workspace_id);

// Whether a local tmux session of exactly this name exists. "Invalid tmux session name".
Result<bool> tmux_session_alive(const std::string &session);

// Every host given to these commands: trimmed, "" or blanks meaning the local machine, and
// otherwise both checks of an ssh destination.
Result<std::optional<std::string>> checked_host(const std::optional<std::string> &host);

// Whether `command -v binary` finds the program in a login shell there.
Result<bool> agent_runtime_detect(const std::string &binary, const std::optional<std::string> &host);

// Locally agent-worktrees in the app data folder (created); on an ssh host
// ~/.pendra/agent-worktrees (created), as the absolute path the remote side prints.
Result<std::string> agent_default_worktree_root(const std::optional<std::filesystem::path> &data_folder,
                                                const std::optional<std::string> &host);

} // namespace pendra::agents
