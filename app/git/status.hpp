// What an agent's worktree looks like: status counts with the distance to a base, the diff
// against the base with new files included, the default base branch, and an operation
// (rebase, merge, cherry-pick) left half done, which can be continued or aborted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/git_runner.hpp"

namespace pendra::git {

struct WorktreeStatus {
    std::optional<std::string> branch; // absent when HEAD is detached
    std::uint32_t staged = 0;
    std::uint32_t unstaged = 0;
    std::uint32_t untracked = 0;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
};

struct WorktreeOperation {
    std::string kind; // "clean", "rebasing", "merging" or "cherry-picking"
    std::vector<std::string> conflicts;
};

// The diff result is capped so a worktree full of generated files cannot flood the page.
inline constexpr std::size_t kDiffLimit = 262'144;
inline constexpr std::string_view kDiffTruncated = "\n\n[diff truncated]\n";

// `git status --porcelain=v2 --branch` output as counts.
WorktreeStatus parse_status(std::string_view output);
// The text cut to at most kDiffLimit bytes on a character boundary, with the marker, when longer.
std::string cap_diff(std::string text);

Result<WorktreeStatus> worktree_status(const Place &place, const std::string &worktree,
                                       const std::optional<std::string> &base);
Result<std::string> worktree_diff(const Place &place, const std::string &worktree,
                                  const std::string &base);
Result<std::string> default_base_branch(const Place &place, const std::string &repo_path);
Result<std::string> git_dir(const Place &place, const std::string &worktree);
Result<WorktreeOperation> worktree_operation(const Place &place, const std::string &worktree);
Result<void> continue_operation(const Place &place, const std::string &worktree);
Result<void> abort_operation(const Place &place, const std::string &worktree);
Result<void> discard_changes(const Place &place, const std::string &worktree);

} // namespace pendra::git
