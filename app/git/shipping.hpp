// Shipping an agent's work: commit everything in its worktree, rebase its branch onto the
// base, and bring it into the base as a fast-forward, a merge commit or one squashed commit.
// The merge works whether or not the base is checked out: when it is not, it merges in a
// temporary detached worktree and moves the base with a compare-and-swap, so the user's own
// checkout is never touched.
#pragma once

#include <cstdint>
#include <string>

#include "git/git_runner.hpp"

namespace pendra::git {

struct CommitResult {
    std::string sha;
    std::string subject;
    std::uint32_t files_changed = 0;
};

struct MergeResult {
    std::string kind; // "fast-forward", "merge-commit" or "squash"
    std::string sha;
    std::string base;
};

// The first line of the message; empty when it starts with a line break.
std::string commit_subject(const std::string &message);

Result<CommitResult> commit_all(const Place &place, const std::string &worktree,
                                const std::string &message);
Result<std::string> rebase_onto_base(const Place &place, const std::string &worktree,
                                     const std::string &base);
Result<MergeResult> merge_into_base(const Place &place, const std::string &repo_path,
                                    const std::string &branch, const std::string &base);
Result<MergeResult> squash_merge_into_base(const Place &place, const std::string &repo_path,
                                           const std::string &branch, const std::string &base,
                                           const std::string &message);

// The folder of the temporary merge worktree for the given nanosecond stamp.
std::string temporary_merge_folder(const Place &place, std::uint64_t nanoseconds);

} // namespace pendra::git
