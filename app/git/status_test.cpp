#include "git/status.hpp"

#include <gtest/gtest.h>

#include "git/git_test_support.hpp"
#include "git/shipping.hpp"

namespace pendra::git {
namespace {

using namespace testing;
const Place kLocal{};

TEST(WorktreeStatus, CountsEntriesAndMeasuresTheBaseOrTheUpstream) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    // main moves on two commits; the agent branch has one of its own and tracks main.
    sh(repo,
       "git checkout -q -b agent && echo a > a.txt && git add a.txt && git commit -qm a && "
       "git branch --set-upstream-to=main && git checkout -q main && "
       "echo m1 > m1 && git add m1 && git commit -qm m1 && echo m2 > m2 && git add m2 && git "
       "commit -qm m2 && "
       "git checkout -q agent && "
       "echo staged > s.txt && git add s.txt && echo again >> s.txt && " // both columns: staged
       "echo change >> file.txt && "                                     // unstaged
       "git mv a.txt renamed.txt && "                                    // staged rename
       "echo new > 'new file.txt'");                                     // untracked
    auto status = worktree_status(kLocal, repo.string(), std::nullopt);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->branch, "agent");
    EXPECT_EQ(status->staged, 2u);
    EXPECT_EQ(status->unstaged, 1u);
    EXPECT_EQ(status->untracked, 1u);
    EXPECT_EQ(status->ahead, 1u); // upstream main
    EXPECT_EQ(status->behind, 2u);

    sh(repo, "git branch base-one main~1");
    auto against_base = worktree_status(kLocal, repo.string(), std::string("base-one"));
    EXPECT_EQ(against_base->behind, 1u);
    EXPECT_EQ(against_base->ahead, 1u);
    // A base that does not exist keeps the upstream distance.
    auto missing = worktree_status(kLocal, repo.string(), std::string("no-such-base"));
    EXPECT_EQ(missing->behind, 2u);

    sh(repo, "git stash -q -u && git checkout -q --detach");
    EXPECT_FALSE(worktree_status(kLocal, repo.string(), std::nullopt)->branch.has_value());
}

TEST(WorktreeDiff, ShowsUntrackedFilesWithAwkwardNames) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "echo changed >> file.txt");
    std::vector<std::string> names = {" lead and trail ", "tab\there", "ünïcödé.txt", "-rf",
                                      "line\nbreak"};
    for (std::size_t i = 0; i < names.size(); ++i)
        write_file(repo / names[i], "content " + std::to_string(i) + "\n");
    auto diff = worktree_diff(kLocal, repo.string(), "main");
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->find("+changed"), std::string::npos);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_NE(diff->find("+content " + std::to_string(i) + "\n"), std::string::npos);
    }
    EXPECT_EQ(diff->find("[diff truncated]"), std::string::npos);
}

TEST(WorktreeDiff, CapsALargeDiff) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    for (int i = 0; i < 5; ++i)
        write_file(repo / ("big" + std::to_string(i)), std::string(100'000, 'x') + "\n");
    auto diff = worktree_diff(kLocal, repo.string(), "main");
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->size(), kDiffLimit + kDiffTruncated.size());
    EXPECT_TRUE(diff->ends_with(kDiffTruncated));
}

TEST(DefaultBaseBranch, PrefersOriginHeadThenMainThenMaster) {
    TempDir tmp;
    auto origin = tmp.path / "origin";
    make_repo(origin);
    sh(origin, "git branch -m main trunk && git branch main");
    sh(tmp.path, "git clone -q origin clone");
    EXPECT_EQ(*default_base_branch(kLocal, (tmp.path / "clone").string()), "trunk");
    EXPECT_EQ(*default_base_branch(kLocal, origin.string()), "main");
    sh(origin, "git branch -m main master");
    EXPECT_EQ(*default_base_branch(kLocal, origin.string()), "master");
    sh(origin, "git branch -m master other");
    EXPECT_EQ(default_base_branch(kLocal, origin.string()).error(),
              "Could not determine default base branch (no origin/HEAD, no main, no master)");
}

TEST(Operations, RebaseConflictIsReportedContinuedAndAborted) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    auto wt = tmp.path / "wt";
    sh(repo,
       "git worktree add -q -b agent ../wt && echo main-side > file.txt && git commit -qam main");
    sh(wt, "echo agent-side > file.txt && git commit -qam agent");
    EXPECT_EQ(abort_operation(kLocal, wt.string()).error(), "No operation in progress");
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");

    auto rebased = rebase_onto_base(kLocal, wt.string(), "main");
    ASSERT_FALSE(rebased);
    EXPECT_TRUE(rebased.error().starts_with("Rebase paused (likely conflicts): "))
        << rebased.error();
    EXPECT_TRUE(rebased.error().ends_with("\n\nResolve in the worktree, then continue or abort."));
    auto op = worktree_operation(kLocal, wt.string());
    EXPECT_EQ(op->kind, "rebasing");
    EXPECT_EQ(op->conflicts, std::vector<std::string>{"file.txt"});

    // Abort puts the branch back.
    std::string before = rev(repo, "agent");
    ASSERT_TRUE(abort_operation(kLocal, wt.string()));
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");
    EXPECT_EQ(rev(wt, "HEAD"), before);

    // Again, resolved and continued: the branch now sits on main.
    ASSERT_FALSE(rebase_onto_base(kLocal, wt.string(), "main"));
    sh(wt, "echo resolved > file.txt && git add file.txt");
    EXPECT_TRUE(worktree_operation(kLocal, wt.string())->conflicts.empty());
    auto continued = continue_operation(kLocal, wt.string());
    ASSERT_TRUE(continued) << continued.error();
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");
    EXPECT_EQ(rev(wt, "HEAD~1"), rev(repo, "main"));
}

TEST(Operations, MergeAndCherryPickInProgress) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "git checkout -q -b side && echo side > file.txt && git commit -qam side && git "
             "checkout -q main && "
             "echo main > file.txt && git commit -qam main");
    EXPECT_NE(sh_status(repo, "git merge -q side"), 0);
    EXPECT_EQ(worktree_operation(kLocal, repo.string())->kind, "merging");
    sh(repo, "echo both > file.txt && git add file.txt");
    ASSERT_TRUE(continue_operation(kLocal, repo.string()));
    EXPECT_EQ(sh(repo, "git log -1 --format=%s"), "Merge branch 'side'\n");

    sh(repo, "git checkout -q -b pick main~1 && echo pick > file.txt && git commit -qam pick");
    sh(repo, "git checkout -q main");
    EXPECT_NE(sh_status(repo, "git cherry-pick pick"), 0);
    auto op = worktree_operation(kLocal, repo.string());
    EXPECT_EQ(op->kind, "cherry-picking");
    EXPECT_EQ(op->conflicts, std::vector<std::string>{"file.txt"});
    ASSERT_TRUE(abort_operation(kLocal, repo.string()));
    EXPECT_EQ(worktree_operation(kLocal, repo.string())->kind, "clean");
}

TEST(DiscardChanges, ResetsAndCleansButKeepsExcludedFiles) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    write_file(repo / ".git/info/exclude", ".mcp.json\n");
    sh(repo,
       "echo dirty >> file.txt && mkdir newdir && echo x > newdir/x && echo keep > .mcp.json");
    ASSERT_TRUE(discard_changes(kLocal, repo.string()));
    EXPECT_EQ(read_file(repo / "file.txt"), "base\n");
    EXPECT_FALSE(fs::exists(repo / "newdir"));
    EXPECT_TRUE(fs::exists(repo / ".mcp.json"));
}

} // namespace
} // namespace pendra::git
