/*
 * Ships an agent branch: commits everything in a worktree, rebases it onto its base, and merges or
 * squash-merges it into the base branch. merge_into_base resolves both tips once. When the base is
 * checked out, it merges in that worktree after refusing uncommitted changes. Otherwise it builds
 * any merge commit in a temporary detached worktree and moves the base ref with update-ref,
 * checked against the tip read earlier. squash_merge_into_base always needs the base checked out,
 * since its commit is made in that worktree.
 */
#include "git/shipping.hpp"

#include <chrono>
#include <filesystem>

#include "git/git_names.hpp"
#include "git/worktrees.hpp"

namespace pendra::git {
namespace {

// The commit a revision names, as the full id git prints.
Result<std::string> resolve(const Place &place, const std::string &dir,
                            const std::string &revision) {
    // ^{commit} makes a tag resolve to the commit it points to and makes anything that is not a
    // commit fail.
    auto sha =
        run_git(place, dir, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"});
    if (!sha)
        return std::move(sha).take_error();
    return hosts::trim_white_space(*sha);
}

Result<std::string> head_of(const Place &place, const std::string &dir) {
    auto sha = run_git(place, dir, {"rev-parse", "HEAD"});
    if (!sha)
        return std::move(sha).take_error();
    return hosts::trim_white_space(*sha);
}

// A base with uncommitted changes is refused; so is one whose state cannot be read, since the
// merge would otherwise abort or reset in the user's own checkout without knowing what is there.
Result<void> require_clean(const Place &place, const std::string &worktree,
                           const std::string &base) {
    auto status = run_git(place, worktree, {"status", "--porcelain"});
    if (!status) {
        return make_error("Could not check " + worktree + " for uncommitted changes: " +
                          (status.error().empty() ? "git status failed" : status.error()));
    }
    if (!hosts::trim_white_space(*status).empty()) {
        return make_error(
            "'" + base + "' is checked out at " + worktree +
            " and has uncommitted changes. Commit, stash, or discard them and retry.");
    }
    return ok();
}

// For branch agent and base main this gives: Merge branch 'agent' into main, a blank line, then
// Merged via pendra.
std::string merge_message(const std::string &branch, const std::string &base) {
    return "Merge branch '" + branch + "' into " + base + "\n\nMerged via pendra.";
}

// Both names are checked before anything else runs, so neither can be read as an option or a
// revision expression by any later step.
Result<void> check_names(const Place &place, const std::string &repo_path,
                         const std::string &branch, const std::string &base) {
    // The base is checked first, so when both names are bad the base's error is the one returned.
    if (auto checked = check_branch_name(place, repo_path, base); !checked)
        return checked;
    return check_branch_name(place, repo_path, branch);
}

} // namespace

// The subject is the text before the first newline, without a trailing carriage return.
// Fix\r\nbody gives Fix, and a message with no newline is returned whole.
std::string commit_subject(const std::string &message) {
    auto end = message.find('\n');
    if (end == std::string::npos)
        return message;
    if (end > 0 && message[end - 1] == '\r')
        --end;
    return message.substr(0, end);
}

Result<CommitResult> commit_all(const Place &place, const std::string &worktree,
                                const std::string &message) {
    // A message of only white space is refused before anything is staged.
    if (hosts::trim_white_space(message).empty())
        return make_error("Commit message cannot be empty");
    if (auto added = run_git(place, worktree, {"add", "-A"}); !added)
        return std::move(added).take_error();
    auto staged = run_git(place, worktree, {"diff", "--cached", "--name-only", "-z"});
    if (!staged)
        return std::move(staged).take_error();
    std::uint32_t files = 0;
    std::size_t start = 0;
    const std::string &names = *staged;
    // Counts non-empty NUL-separated names. For a\0b\0 the ends found are 1 and 3, giving 2, and
    // start then equals the size.
    while (start < names.size()) {
        std::size_t end = names.find('\0', start);
        if (end == std::string::npos)
            end = names.size();
        if (end > start)
            ++files;
        start = end + 1;
    }
    if (files == 0)
        return make_error("Nothing to commit");
    if (auto committed = commit_with_message(place, worktree, message); !committed) {
        return std::move(committed).take_error();
    }
    auto sha = head_of(place, worktree);
    if (!sha)
        return std::move(sha).take_error();
    return CommitResult{*sha, commit_subject(message), files};
}

Result<std::string> rebase_onto_base(const Place &place, const std::string &worktree,
                                     const std::string &base) {
    auto rebased = run_git(place, worktree, {"rebase", "--end-of-options", base});
    // A conflicting rebase is left in progress in the worktree for the user to continue or abort;
    // it is not aborted here.
    if (!rebased) {
        return make_error("Rebase paused (likely conflicts): " + rebased.error() +
                          "\n\nResolve in the worktree, then continue or abort.");
    }
    return head_of(place, worktree);
}

// Names the folder for a temporary merge worktree, such as pendra-merge-42 for nanoseconds 42. It
// goes under /tmp for a non-local place, and under the system temporary directory for a local one,
// falling back to /tmp when that cannot be read.
std::string temporary_merge_folder(const Place &place, std::uint64_t nanoseconds) {
    std::string name = "pendra-merge-" + std::to_string(nanoseconds);
    if (!place.local())
        return "/tmp/" + name;
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    return ((error ? std::filesystem::path("/tmp") : temp) / name).string();
}

Result<MergeResult> merge_into_base(const Place &place, const std::string &repo_path,
                                    const std::string &branch, const std::string &base) {
    if (auto checked = check_names(place, repo_path, branch, base); !checked)
        return std::move(checked).take_error();
    const std::string base_ref = "refs/heads/" + base;
    const std::string branch_ref = "refs/heads/" + branch;
    // Both tips are read once, and the checks and ref updates below use these ids.
    auto base_tip = resolve(place, repo_path, base_ref);
    if (!base_tip)
        return make_error("Base branch '" + base + "' not found: " + base_tip.error());
    auto branch_tip = resolve(place, repo_path, branch_ref);
    if (!branch_tip)
        return make_error("Branch '" + branch + "' not found: " + branch_tip.error());
    const std::string &B = *branch_tip;
    const std::string &T = *base_tip;
    auto merge_base = run_git(place, repo_path, {"merge-base", "--end-of-options", T, B});
    if (!merge_base)
        return std::move(merge_base).take_error();
    std::string M = hosts::trim_white_space(*merge_base);
    // Equal tips, or a merge base equal to the branch tip, mean the branch is an ancestor of the
    // base and has nothing to add.
    if (T == B || M == B)
        return make_error("'" + branch + "' is already merged into '" + base + "'");

    // When the base is checked out, the files and index of its worktree must follow the merge, so
    // the merge runs there instead of moving the ref behind them.
    if (auto W = worktree_of_branch(place, repo_path, base)) {
        if (auto clean = require_clean(place, *W, base); !clean)
            return std::move(clean).take_error();
        // A merge base equal to the base tip means the base is an ancestor of the branch, so
        // fast-forwarding to B needs no merge commit.
        if (M == T) {
            auto merged = run_git(place, *W, {"merge", "--ff-only", "--end-of-options", B});
            if (!merged)
                return std::move(merged).take_error();
            auto sha = head_of(place, *W);
            if (!sha)
                return std::move(sha).take_error();
            return MergeResult{"fast-forward", *sha, base};
        }
        // The branch is named by its full reference so the merge message and the merged commit
        // are the ones checked above.
        auto merged = run_git(place, *W,
                              {"merge", "--no-ff", "--no-edit", "-m", merge_message(branch, base),
                               "--end-of-options", branch_ref});
        if (!merged) {
            (void)run_git(place, *W, {"merge", "--abort"});
            return make_error("Merge failed (likely conflicts): " + merged.error() +
                              "\n\nResolve manually in " + *W + ", then retry.");
        }
        auto sha = head_of(place, *W);
        if (!sha)
            return std::move(sha).take_error();
        return MergeResult{"merge-commit", *sha, base};
    }

    if (M == T) {
        // update-ref with T as the old value fails if base no longer points at T, so an update
        // made since it was resolved is not overwritten.
        auto moved = run_git(place, repo_path, {"update-ref", "--end-of-options", base_ref, B, T});
        if (!moved)
            return std::move(moved).take_error();
        return MergeResult{"fast-forward", B, base};
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds =
        now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::string P = temporary_merge_folder(place, static_cast<std::uint64_t>(nanoseconds));
    // Detached at the base tip that was checked, not at whatever the name points to now.
    auto added =
        run_git(place, repo_path, {"worktree", "add", "--detach", "--end-of-options", P, T});
    if (!added)
        return std::move(added).take_error();
    auto merged = run_git(place, P,
                          {"merge", "--no-ff", "--no-edit", "-m", merge_message(branch, base),
                           "--end-of-options", branch_ref});
    // The new tip is read before the temporary worktree is removed, since the detached HEAD there
    // is the only ref to the merge commit.
    std::optional<std::string> new_tip;
    if (!merged) {
        (void)run_git(place, P, {"merge", "--abort"});
    } else if (auto sha = head_of(place, P)) {
        new_tip = *sha;
    }
    (void)run_git(place, repo_path, {"worktree", "remove", "--force", "--end-of-options", P});
    if (!merged)
        return make_error("Merge failed (likely conflicts): " + merged.error() +
                          "\n\nResolve manually, then retry.");
    if (!new_tip)
        return make_error("Merge failed: no new tip");
    // The base moves from T to the new commit only if it still points at T.
    auto moved =
        run_git(place, repo_path, {"update-ref", "--end-of-options", base_ref, *new_tip, T});
    if (!moved)
        return std::move(moved).take_error();
    return MergeResult{"merge-commit", *new_tip, base};
}

Result<MergeResult> squash_merge_into_base(const Place &place, const std::string &repo_path,
                                           const std::string &branch, const std::string &base,
                                           const std::string &message) {
    if (hosts::trim_white_space(message).empty())
        return make_error("Commit message cannot be empty");
    if (auto checked = check_names(place, repo_path, branch, base); !checked)
        return std::move(checked).take_error();
    const std::string branch_ref = "refs/heads/" + branch;
    if (auto tip = resolve(place, repo_path, "refs/heads/" + base); !tip) {
        return make_error("Base branch '" + base + "' not found: " + tip.error());
    }
    if (auto tip = resolve(place, repo_path, branch_ref); !tip) {
        return make_error("Branch '" + branch + "' not found: " + tip.error());
    }
    // Unlike merge_into_base, there is no route for a base that is not checked out, because the
    // squash commit is made in the base's worktree.
    auto W = worktree_of_branch(place, repo_path, base);
    if (!W) {
        return make_error(
            "'" + base + "' is not checked out in any worktree. Check it out somewhere and retry.");
    }
    if (auto clean = require_clean(place, *W, base); !clean)
        return std::move(clean).take_error();
    // --squash stages the branch's changes in W without committing or recording a merge.
    auto applied = run_git(place, *W, {"merge", "--squash", "--end-of-options", branch_ref});
    if (!applied) {
        (void)run_git(place, *W, {"reset", "--hard", "HEAD"});
        return make_error("Squash apply failed (likely conflicts): " + applied.error() +
                          "\n\nRetry after resolving on the agent branch.");
    }
    if (auto committed = commit_with_message(place, *W, message); !committed) {
        // The applied changes are reset only when is_git_failure accepts the error; any other
        // commit error leaves them staged in W.
        if (is_git_failure(committed.error()))
            (void)run_git(place, *W, {"reset", "--hard", "HEAD"});
        return std::move(committed).take_error();
    }
    auto sha = head_of(place, *W);
    if (!sha)
        return std::move(sha).take_error();
    return MergeResult{"squash", *sha, base};
}

} // namespace pendra::git
