/*
 * Runs push_branch and remote_info against real repositories. Each test starts from a working repo
 * on branch agent with one commit, plus an empty bare repo added as origin by a relative path. It
 * then checks both the returned value and what git shows afterwards.
 */
#include "git/remotes.hpp"

#include <gtest/gtest.h>

#include "git/git_test_support.hpp"

namespace pendra::git {
namespace {

using namespace testing;
const Place kLocal{};

struct BareRemote : ::testing::Test {
    TempDir tmp;
    fs::path repo = tmp.path / "r";
    fs::path bare = tmp.path / "remote.git";
    void SetUp() override {
        make_repo(repo);
        sh(tmp.path, "git init -q --bare remote.git");
        // origin is the relative ../remote.git, which parse_remote_url cannot split, so the
        // default remote's provider comes out unknown.
        sh(repo, "git remote add origin ../remote.git && git checkout -q -b agent && echo a > a && "
                 "git add a && git commit -qm a");
    }
};

// One branch is walked through every kind in order. The first push is new and a repeat with no
// commit is up-to-date. A new commit gives fast-forward. Then an amend replaces the pushed tip,
// and origin/agent is no longer an ancestor of it.
TEST_F(BareRemote, ClassifiesNewUpToDateFastForwardAndDiverged) {
    auto first = push_branch(kLocal, repo.string(), "agent", std::nullopt, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "new");
    EXPECT_EQ(first->remote, "origin");
    EXPECT_EQ(rev(bare, "agent"), rev(repo, "agent"));
    // A new branch always gets its upstream.
    EXPECT_EQ(sh(repo, "git rev-parse --abbrev-ref agent@{upstream}"), "origin/agent\n");

    EXPECT_EQ(push_branch(kLocal, repo.string(), "agent", std::nullopt, false)->kind, "up-to-date");

    sh(repo, "echo b > b && git add b && git commit -qm b");
    auto ahead = push_branch(kLocal, repo.string(), "agent", std::string("origin"), false);
    ASSERT_TRUE(ahead) << ahead.error();
    EXPECT_EQ(ahead->kind, "fast-forward");
    EXPECT_EQ(rev(bare, "agent"), rev(repo, "agent"));

    // Rewritten after pushing: refused, and the remote keeps its commits.
    std::string pushed = rev(bare, "agent");
    sh(repo, "git commit -q --amend -m rewritten");
    // set_upstream is true here, yet classification refuses before any push runs, so the bare repo
    // keeps its tip.
    EXPECT_EQ(push_branch(kLocal, repo.string(), "agent", std::nullopt, true).error(),
              "'agent' has diverged from 'origin/agent'. Pull or rebase first.");
    EXPECT_EQ(rev(bare, "agent"), pushed);
}

TEST_F(BareRemote, NamesMissingRemotesAndBranches) {
    EXPECT_EQ(push_branch(kLocal, repo.string(), "agent", std::string("upstream"), false).error(),
              "Remote 'upstream' is not configured");
    // This error comes from the branch lookup, which runs after the remote was found.
    EXPECT_EQ(push_branch(kLocal, repo.string(), "nope", std::nullopt, false).error(),
              "Branch 'nope' not found");
    // With origin removed, the default remote name still appears in the error.
    sh(repo, "git remote remove origin");
    EXPECT_EQ(push_branch(kLocal, repo.string(), "agent", std::nullopt, false).error(),
              "Remote 'origin' is not configured");
}

TEST_F(BareRemote, RemoteInfoReadsTheUrl) {
    sh(repo, "git remote add gh git@github.com:octo/hello.git && git remote add look "
             "https://github.com.evil.example/o/r");
    // remote_info only reads the configured URL, so these remotes need not be reachable. A missing
    // remote gives an empty optional, not an error.
    auto info = remote_info(kLocal, repo.string(), std::string("gh"), {});
    ASSERT_TRUE(info && info->has_value());
    EXPECT_EQ((*info)->provider, "github");
    EXPECT_EQ((*info)->web_url, "https://github.com/octo/hello");
    EXPECT_EQ((*info)->url, "git@github.com:octo/hello.git");
    auto look = remote_info(kLocal, repo.string(), std::string("look"), {});
    EXPECT_EQ((*look)->provider, "unknown");
    EXPECT_FALSE((*look)->web_url.has_value());
    auto local = remote_info(kLocal, repo.string(), std::nullopt, {});
    EXPECT_EQ((*local)->url, "../remote.git");
    EXPECT_EQ((*local)->provider, "unknown");
    EXPECT_FALSE(remote_info(kLocal, repo.string(), std::string("none"), {})->has_value());
}

} // namespace
} // namespace pendra::git
