/*
 * Runs this module's git helpers against real repositories in temporary folders. The helpers find
 * a repository's top folder, create a repository, add worktrees on new branches, list them and
 * remove them. Each test builds its own repository, so no state passes between tests. Results are
 * checked through the return values and through the repository itself: revisions, the log, status
 * and files on disk.
 */
#include "git/worktrees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "git/git_test_support.hpp"

namespace pendra::git {
namespace {

using namespace testing;
// The default Place, passed to every helper call in these tests.
const Place kLocal{};

TEST(RepoRoot, SubfolderGivesTheTopFolder) {
    TempDir tmp;
    make_repo(tmp.path / "r");
    fs::create_directories(tmp.path / "r/a/b");
    // From a folder two levels down, the answer is the repository folder itself. From the
    // temporary folder, which holds no repository, the answer is an error.
    EXPECT_EQ(*repo_root(kLocal, (tmp.path / "r/a/b").string()), (tmp.path / "r").string());
    auto outside = repo_root(kLocal, tmp.str());
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("not a git repository"), std::string::npos) << outside.error();
}

TEST(InitRepo, CreatesNestedFoldersAndOneEmptyCommit) {
    TempDir tmp;
    // The identity variables would override the fixed identity; a user's git has none set.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char *name :
         {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
        saved.emplace_back(name, std::getenv(name));
        ::unsetenv(name);
    }
    auto root = init_repo(kLocal, (tmp.path / "x/y/z").string());
    // The variables are restored before any ASSERT, because a failing ASSERT leaves the test at
    // once and would leave them unset for the tests that follow.
    for (const auto &[name, value] : saved)
        ::setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, (tmp.path / "x/y/z").string());
    EXPECT_EQ(sh(tmp.path / "x/y/z", "git log --format='%s %ae'"),
              "Initial commit pendra@localhost\n");
    // Inside an existing repository: that repository's root, nothing created.
    fs::create_directories(tmp.path / "x/y/z/sub");
    EXPECT_EQ(*init_repo(kLocal, (tmp.path / "x/y/z/sub").string()), *root);
    EXPECT_FALSE(fs::exists(tmp.path / "x/y/z/sub/.git"));
    // A path naming an ordinary file is refused, and the error names that path.
    write_file(tmp.path / "file", "x");
    EXPECT_EQ(init_repo(kLocal, (tmp.path / "file").string()).error(),
              (tmp.path / "file").string() + " is not a directory");
}

TEST(WorktreeAdd, BranchesFromHeadOrBaseAndWritesTheMcpFileOnce) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    std::string first = rev(repo, "HEAD");
    sh(repo, "echo two > two.txt && git add two.txt && git commit -qm two");
    // An exclude file without a final line feed gets one before the added name.
    write_file(repo / ".git/info/exclude", "# local\n*.tmp");

    // Without a base, the new branch starts at HEAD, so agent-1 must match main, which is one
    // commit past first. With first as the base, agent-2 must point at first instead.
    ASSERT_TRUE(worktree_add(kLocal, repo.string(), (tmp.path / "wt1").string(), "agent-1",
                             std::nullopt, "/opt/p"));
    EXPECT_EQ(rev(repo, "agent-1"), rev(repo, "main"));
    ASSERT_TRUE(worktree_add(kLocal, repo.string(), (tmp.path / "wt2").string(), "agent-2", first,
                             "/opt/p"));
    EXPECT_EQ(rev(repo, "agent-2"), first);

    // Its text must equal mcp_file_text of the path passed as the last argument to worktree_add.
    EXPECT_EQ(read_file(tmp.path / "wt1/.mcp.json"), mcp_file_text("/opt/p"));
    // Listed once, after a line feed, and so never shown as untracked.
    EXPECT_EQ(read_file(repo / ".git/info/exclude"), "# local\n*.tmp\n.mcp.json\n");
    // An empty porcelain status shows that the written .mcp.json is ignored in the new worktree
    // through the exclude list.
    EXPECT_EQ(sh(tmp.path / "wt1", "git status --porcelain"), "");
}

// A tracked .mcp.json keeps its committed text. An exclude line holding the name padded by blanks
// counts as already listed, so the exclude file stays byte for byte.
TEST(WorktreeAdd, KeepsATrackedMcpFileAndAListedName) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "printf 'tracked' > .mcp.json && git add .mcp.json && git commit -qm mcp");
    write_file(repo / ".git/info/exclude", "  .mcp.json  \n");
    ASSERT_TRUE(worktree_add(kLocal, repo.string(), (tmp.path / "wt").string(), "agent",
                             std::nullopt, "/opt/p"));
    EXPECT_EQ(read_file(tmp.path / "wt/.mcp.json"), "tracked");
    EXPECT_EQ(read_file(repo / ".git/info/exclude"), "  .mcp.json  \n");
}

TEST(WorktreeList, ReportsDetachedEntriesWithoutBranchAndFindsExactBranches) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "git worktree add -q -b agent-10 ../wt10 && git worktree add -q --detach ../det");
    auto list = worktree_list(kLocal, repo.string());
    ASSERT_TRUE(list) << list.error();
    // Three entries: the main worktree first, then the two linked ones.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].path, repo.string());
    EXPECT_EQ((*list)[0].branch, "refs/heads/main");
    // git lists linked worktrees by path: det before wt10.
    EXPECT_EQ((*list)[1].path, (tmp.path / "det").string());
    // The detached worktree has no branch at all, not an empty one.
    EXPECT_FALSE((*list)[1].branch.has_value());
    EXPECT_EQ((*list)[2].branch, "refs/heads/agent-10");
    // Lookup takes a short branch name and answers the path of the worktree that has it checked
    // out.
    EXPECT_EQ(worktree_of_branch(kLocal, repo.string(), "agent-10"), (tmp.path / "wt10").string());
    // A prefix of a checked-out branch is not that branch.
    EXPECT_FALSE(worktree_of_branch(kLocal, repo.string(), "agent-1").has_value());

    // A path holding a newline was once read as two lines: a wrong path and a lost entry.
    sh(repo, "git worktree add -q -b nl \"../line\nbreak\"");
    auto odd = (tmp.path / "line\nbreak").string();
    list = worktree_list(kLocal, repo.string());
    ASSERT_TRUE(list) << list.error();
    // The path holding a newline must come back as one entry, so the count grows by exactly one
    // and the lookup by branch answers the full path.
    ASSERT_EQ(list->size(), 4u);
    EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](const WorktreeEntry &entry) {
        return entry.path == odd && entry.branch == "refs/heads/nl";
    }));
    EXPECT_EQ(worktree_of_branch(kLocal, repo.string(), "nl"), odd);
}

TEST(WorktreeRemove, RefusesChangesUnlessForced) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "git worktree add -q -b agent ../wt && echo dirty > ../wt/file.txt");
    // An untracked file blocks removal without force. With force, the folder is gone from disk.
    auto refused = worktree_remove(kLocal, repo.string(), (tmp.path / "wt").string(), false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("modified or untracked files"), std::string::npos)
        << refused.error();
    ASSERT_TRUE(worktree_remove(kLocal, repo.string(), (tmp.path / "wt").string(), true));
    EXPECT_FALSE(fs::exists(tmp.path / "wt"));
}

} // namespace
} // namespace pendra::git
