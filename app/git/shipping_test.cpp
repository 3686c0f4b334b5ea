/*
 * Tests the shipping functions against real repositories made in temporary folders. Each test
 * builds a main repository and an agent worktree, shapes their histories with git commands, then
 * calls commit_all, rebase_onto_base, merge_into_base or squash_merge_into_base and checks the
 * resulting kind, commit ids, messages and error texts. The cases cover a base checked out in the
 * main folder and a base checked out nowhere, where the merge runs in a temporary worktree. They
 * also cover conflicts, dirty or unreadable checkouts, a base moved by another writer during the
 * merge, and missing branches.
 */
#include "git/shipping.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "git/git_test_support.hpp"
#include "git/status.hpp"

namespace pendra::git {
namespace {

using namespace testing;
// The default Place, used by every test here, so every command runs on this computer; the ssh
// tests name a host instead.
const Place kLocal{};

// A repository r on main with an agent worktree wt on branch agent, and a second folder for
// the base's checkout where a test needs one.
struct Histories : ::testing::Test {
    // Members are initialised in declaration order, so tmp must stay first: repo and wt are built
    // from its path.
    TempDir tmp;
    fs::path repo = tmp.path / "r";
    fs::path wt = tmp.path / "wt";
    void SetUp() override {
        make_repo(repo);
        // The worktree lands at the sibling ../wt, which is the wt field, on a new branch agent
        // that starts at main's tip.
        sh(repo, "git worktree add -q -b agent ../wt");
    }
    // The base is not checked out anywhere: the main folder moves to another branch.
    void park_main() { sh(repo, "git checkout -q -b parking"); }
    // %B prints the raw message, and git log ends it with one more newline, so the expected texts
    // end in a doubled newline.
    std::string merge_subject(const std::string &ref) {
        return sh(repo, "git log -1 --format=%B " + ref);
    }
};

// The whitespace-only message is refused before anything is staged. A lone untracked file counts
// as one changed file, so untracked files are included. A second call with nothing new fails.
TEST_F(Histories, CommitAllCountsNewAndDeletedFiles) {
    EXPECT_EQ(commit_all(kLocal, wt.string(), " \n\t").error(), "Commit message cannot be empty");
    write_file(wt / "only-untracked.txt", "x");
    auto first =
        commit_all(kLocal, wt.string(), "Add it\n\nWith \"quotes\", 'single' and \\ backslash\n");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->files_changed, 1u);
    EXPECT_EQ(first->subject, "Add it");
    EXPECT_EQ(first->sha, rev(wt, "HEAD"));
    EXPECT_EQ(sh(wt, "git log -1 --format=%B"),
              "Add it\n\nWith \"quotes\", 'single' and \\ backslash\n\n");
    EXPECT_EQ(commit_all(kLocal, wt.string(), "again").error(), "Nothing to commit");
    sh(wt, "rm file.txt && echo b > b.txt");
    // The tracked file.txt is deleted and b.txt is new: one deletion plus one addition gives a
    // count of 2.
    EXPECT_EQ(commit_all(kLocal, wt.string(), "two")->files_changed, 2u);
}

// main gains m.txt after agent branched, so the rebase must replay commit a onto it. Afterwards
// HEAD's parent is main's tip, and the returned id is the new HEAD.
TEST_F(Histories, RebaseWithoutConflictMovesTheBranchOntoTheBase) {
    sh(repo, "echo m > m.txt && git add m.txt && git commit -qm m");
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    auto rebased = rebase_onto_base(kLocal, wt.string(), "main");
    ASSERT_TRUE(rebased) << rebased.error();
    EXPECT_EQ(*rebased, rev(wt, "HEAD"));
    EXPECT_EQ(rev(wt, "HEAD~1"), rev(repo, "main"));
}

// agent is ahead of an unmoved main that is checked out in repo, so the merge is a fast-forward
// and the checkout's files move too. A second merge finds nothing to bring in and fails with the
// already-merged text.
TEST_F(Histories, MergeFastForwardsACheckedOutBase) {
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "fast-forward");
    EXPECT_EQ(merged->sha, rev(wt, "HEAD"));
    EXPECT_EQ(rev(repo, "HEAD"), merged->sha);
    EXPECT_TRUE(fs::exists(repo / "a.txt")); // the checkout moved with it
    EXPECT_EQ(merge_into_base(kLocal, repo.string(), "agent", "main").error(),
              "'agent' is already merged into 'main'");
}

// Both sides moved, so a true merge commit lands on main, with the agent tip as its second parent
// (main^2).
TEST_F(Histories, MergeCommitsIntoACheckedOutBaseThatMoved) {
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    sh(repo, "echo m > m.txt && git add m.txt && git commit -qm m");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "merge-commit");
    EXPECT_EQ(merged->sha, rev(repo, "main"));
    EXPECT_EQ(merge_subject("main"), "Merge branch 'agent' into main\n\nMerged via pendra.\n\n");
    EXPECT_EQ(rev(repo, "main^2"), rev(wt, "HEAD"));
}

// Both branches change file.txt differently. The failed merge must be fully undone: main unmoved,
// git status empty, and no operation in progress.
TEST_F(Histories, MergeConflictInACheckedOutBaseLeavesItAsItWas) {
    sh(wt, "echo agent > file.txt && git commit -qam a");
    sh(repo, "echo main > file.txt && git commit -qam m");
    std::string before = rev(repo, "main");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().starts_with("Merge failed (likely conflicts): ")) << merged.error();
    EXPECT_TRUE(
        merged.error().ends_with("\n\nResolve manually in " + repo.string() + ", then retry."));
    EXPECT_EQ(rev(repo, "main"), before);
    EXPECT_EQ(sh(repo, "git status --porcelain"), "");
    EXPECT_EQ(worktree_operation(kLocal, repo.string())->kind, "clean");
}

// The unsaved edit to a tracked file makes the checkout dirty. The merge must refuse before
// touching anything, keeping the edit byte for byte and main where it was.
TEST_F(Histories, MergeRefusesADirtyBaseCheckout) {
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    write_file(repo / "file.txt", "user's unsaved work\n");
    std::string before = rev(repo, "main");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    EXPECT_EQ(merged.error(),
              "'main' is checked out at " + repo.string() +
                  " and has uncommitted changes. Commit, stash, or discard them and retry.");
    EXPECT_EQ(read_file(repo / "file.txt"), "user's unsaved work\n");
    EXPECT_EQ(rev(repo, "main"), before);
}

// A base checkout whose state git cannot read used to count as clean, so the merge went on
// (and could abort) in a worktree nobody had looked at.
TEST_F(Histories, MergeRefusesABaseCheckoutWhoseStatusFails) {
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    sh(repo, "echo m > m.txt && git add m.txt && git commit -qm m");
    // A corrupt index makes `git status` fail while the worktree is still listed.
    write_file(repo / ".git/index", "not an index");
    std::string before = rev(repo, "main");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().starts_with("Could not check " + repo.string() +
                                           " for uncommitted changes: "))
        << merged.error();
    EXPECT_EQ(rev(repo, "main"), before);
    // The squash path checks the base checkout the same way and fails with the same opening.
    auto squashed = squash_merge_into_base(kLocal, repo.string(), "agent", "main", "squash");
    EXPECT_TRUE(squashed.error().starts_with("Could not check ")) << squashed.error();
}

// park_main leaves main checked out nowhere. The fast-forward then only moves the reference, so
// a.txt must not appear in the main folder.
TEST_F(Histories, FastForwardOfABaseCheckedOutNowhereMovesOnlyTheReference) {
    park_main();
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "fast-forward");
    EXPECT_EQ(merged->sha, rev(wt, "HEAD"));
    EXPECT_EQ(rev(repo, "main"), merged->sha);
    EXPECT_FALSE(fs::exists(repo / "a.txt")); // the user's checkout is untouched
}

TEST_F(Histories, MergeIntoABaseCheckedOutNowhereUsesATemporaryWorktree) {
    sh(repo, "echo m > m.txt && git add m.txt && git commit -qm m");
    park_main();
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    // The parking tip, kept to show that the main folder's HEAD did not move during the merge.
    std::string parking = rev(repo, "HEAD");
    // A temporary folder of this test's own: other tests running at the same time make their
    // own pendra-merge-* folders in the shared one.
    const fs::path own_tmp = fs::path(tmp.path) / "own-tmp";
    fs::create_directories(own_tmp);
    // The old value is copied before setenv, because a pointer from getenv may not survive a
    // change to the environment. A null pointer records an unset variable, so it can be unset
    // again afterwards.
    const char *old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    ::setenv("TMPDIR", own_tmp.c_str(), 1);
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    // Counted before TMPDIR is restored, while own_tmp is the only place the temporary worktree
    // could have been made; any entry left there means it was not removed.
    const auto leftovers = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(own_tmp), fs::directory_iterator{}));
    if (old_tmpdir)
        ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->kind, "merge-commit");
    EXPECT_EQ(rev(repo, "main"), merged->sha);
    EXPECT_EQ(merge_subject("main"), "Merge branch 'agent' into main\n\nMerged via pendra.\n\n");
    EXPECT_EQ(rev(repo, "HEAD"), parking);
    // Only the main folder and wt remain listed, so the temporary worktree was also dropped from
    // git's own list.
    EXPECT_EQ(sh(repo, "git worktree list --porcelain | grep -c '^worktree '"), "2\n");
    EXPECT_EQ(leftovers, 0u); // the temporary worktree is gone
}

// The same conflict, but with main checked out nowhere. The error has no folder to name, main
// stays put, and the temporary worktree is gone from git's list.
TEST_F(Histories, ConflictInTheTemporaryWorktreeLeavesTheBaseAlone) {
    sh(wt, "echo agent > file.txt && git commit -qam a");
    sh(repo, "echo main > file.txt && git commit -qam m");
    park_main();
    std::string before = rev(repo, "main");
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().ends_with("\n\nResolve manually, then retry.")) << merged.error();
    EXPECT_EQ(rev(repo, "main"), before);
    EXPECT_EQ(sh(repo, "git worktree list --porcelain | grep -c '^worktree '"), "2\n");
}

TEST_F(Histories, LostUpdateRaceRefusesToMoveTheBase) {
    sh(repo, "echo m > m.txt && git add m.txt && git commit -qm m");
    park_main();
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a");
    // While the temporary merge runs, someone else moves main: the post-merge hook commits there.
    sh(repo,
       "git branch racer main && git commit-tree -p main -m race main^{tree} > ../race-commit");
    std::string race = read_file(tmp.path / "race-commit");
    // Drops the newline that the redirect left after the id.
    race.pop_back();
    // The hook runs after the merge in the temporary worktree and moves main to the race commit.
    // main then no longer holds the value the merge started from, so the compare-and-swap must
    // fail and name the reference.
    write_file(repo / ".git/hooks/post-merge",
               "#!/bin/sh\ngit update-ref refs/heads/main " + race + "\n");
    // git runs a hook only when the file is executable.
    fs::permissions(repo / ".git/hooks/post-merge", fs::perms::owner_all);
    auto merged = merge_into_base(kLocal, repo.string(), "agent", "main");
    ASSERT_FALSE(merged);
    EXPECT_NE(merged.error().find("refs/heads/main"), std::string::npos) << merged.error();
    EXPECT_EQ(rev(repo, "main"), race); // the other writer's update stands
}

// Each missing name is reported with its role, base or branch, and more detail follows the colon.
TEST_F(Histories, MergeNamesMissingBranches) {
    EXPECT_TRUE(merge_into_base(kLocal, repo.string(), "agent", "nope")
                    .error()
                    .starts_with("Base branch 'nope' not found: "));
    EXPECT_TRUE(merge_into_base(kLocal, repo.string(), "nope", "main")
                    .error()
                    .starts_with("Branch 'nope' not found: "));
}

// Two agent commits become one commit on main. rev-list counting 2 means the squash added exactly
// one commit, and b.txt from the second agent commit reaches the checkout.
TEST_F(Histories, SquashMakesOneCommitOnTheCheckedOutBase) {
    sh(wt, "echo a > a.txt && git add a.txt && git commit -qm a && echo b > b.txt && git add b.txt "
           "&& git commit -qm b");
    auto squashed =
        squash_merge_into_base(kLocal, repo.string(), "agent", "main", "Ship it\n\nBody");
    ASSERT_TRUE(squashed) << squashed.error();
    EXPECT_EQ(squashed->kind, "squash");
    EXPECT_EQ(squashed->sha, rev(repo, "main"));
    EXPECT_EQ(sh(repo, "git log -1 --format=%B"), "Ship it\n\nBody\n\n");
    EXPECT_EQ(sh(repo, "git rev-list --count main"), "2\n");
    EXPECT_TRUE(fs::exists(repo / "b.txt"));
    // Nothing new the second time: git refuses the empty commit and the base is reset.
    auto again = squash_merge_into_base(kLocal, repo.string(), "agent", "main", "again");
    ASSERT_FALSE(again);
    EXPECT_EQ(rev(repo, "main"), squashed->sha);
}

// A conflicting squash must leave main and the checkout as they were. After park_main the squash
// refuses outright, because it needs the base checked out.
TEST_F(Histories, SquashConflictResetsTheBaseAndNeedsACheckout) {
    sh(wt, "echo agent > file.txt && git commit -qam a");
    sh(repo, "echo main > file.txt && git commit -qam m");
    std::string before = rev(repo, "main");
    auto squashed = squash_merge_into_base(kLocal, repo.string(), "agent", "main", "msg");
    ASSERT_FALSE(squashed);
    EXPECT_TRUE(squashed.error().starts_with("Squash apply failed (likely conflicts): "))
        << squashed.error();
    EXPECT_EQ(rev(repo, "main"), before);
    EXPECT_EQ(sh(repo, "git status --porcelain"), "");
    park_main();
    EXPECT_EQ(squash_merge_into_base(kLocal, repo.string(), "agent", "main", "msg").error(),
              "'main' is not checked out in any worktree. Check it out somewhere and retry.");
    // main is still parked here, yet the blank message is the reported error, so the message is
    // checked before the checkout.
    EXPECT_EQ(squash_merge_into_base(kLocal, repo.string(), "agent", "main", "  ").error(),
              "Commit message cannot be empty");
}

} // namespace
} // namespace pendra::git
