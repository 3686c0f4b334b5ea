// Finding and creating repositories, and adding, removing and listing the worktrees agents work
// in. A new local worktree gets a .mcp.json that points agents at this program's MCP relay.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/git_runner.hpp"

namespace pendra::git {

struct WorktreeEntry {
    std::string path;
    std::optional<std::string>
        branch; // full reference, e.g. refs/heads/agent-1; absent when detached
    std::string head;
};

// The fixed identity of the empty first commit of a repository this program creates.
inline constexpr std::string_view kInitialCommitEmail = "pendra@localhost";

Result<std::string> repo_root(const Place &place, const std::string &path);
Result<std::string> init_repo(const Place &place, const std::string &path);
// executable: the running program's path, for .mcp.json; empty skips the file.
Result<void> worktree_add(const Place &place, const std::string &repo_path,
                          const std::string &worktree_path, const std::string &branch,
                          const std::optional<std::string> &base, const std::string &executable);
Result<void> worktree_remove(const Place &place, const std::string &repo_path,
                             const std::string &worktree_path, bool force);
Result<std::vector<WorktreeEntry>> worktree_list(const Place &place, const std::string &repo_path);

// `git worktree list --porcelain -z` output as entries, in git's order.
std::vector<WorktreeEntry> parse_worktree_list(std::string_view output);
// The folder of the worktree that has refs/heads/<branch> checked out, or nothing.
std::optional<std::string> worktree_of_branch(const Place &place, const std::string &repo_path,
                                              const std::string &branch);

// The .mcp.json text for the given executable path.
std::string mcp_file_text(const std::string &executable);
// The running program's own path, or empty when it cannot be read.
std::string current_executable();

} // namespace pendra::git
