/*
 * Runs git rows end to end against temporary repositories. Each call builds an invocation, runs
 * the named row and waits for its answer. The first test checks record shapes and exact error
 * texts. The second checks that a body still answers while every runtime worker is held.
 */
#include "git/git_rows.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "git/git_test_support.hpp"
#include "ipc/test_support.hpp"
#include "runtime/runtime.hpp"

namespace pendra::git {
namespace {

using namespace testing;
using ipc::Json;

// The answer is shared with the invocation, and wait_for_answer blocks until the body, running on
// another thread, has recorded it.
ipc::testing::Answer call(const std::string &name, Json payload) {
    auto answer = std::make_shared<ipc::testing::Answer>();
    auto invocation = ipc::testing::make_invocation(name, std::move(payload), answer);
    git_row(name).run(invocation);
    ipc::testing::wait_for_answer(answer);
    return *answer;
}

TEST(GitRows, AnswerWithTheRecordsAsJson) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    // The detached worktree gives the list a second entry with no branch, and new.txt gives the
    // status its one untracked file.
    sh(repo, "git worktree add -q --detach ../det && echo x > new.txt");
    auto list = call("git_worktree_list", {{"repoPath", repo.string()}, {"host", "  "}});
    ASSERT_TRUE(list.ok) << list.value;
    ASSERT_EQ(list.value.size(), 2u);
    EXPECT_EQ(
        list.value[0].dump(),
        Json({{"path", repo.string()}, {"branch", "refs/heads/main"}, {"head", rev(repo, "HEAD")}})
            .dump());
    EXPECT_FALSE(list.value[1].contains("branch"));

    auto status = call("git_worktree_status", {{"worktreePath", repo.string()}, {"base", nullptr}});
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value.dump(),
              R"({"branch":"main","staged":0,"unstaged":0,"untracked":1,"ahead":0,"behind":0})");

    auto commit =
        call("git_commit_all", {{"worktreePath", repo.string()}, {"message", "Add\n\nbody"}});
    ASSERT_TRUE(commit.ok) << commit.value;
    EXPECT_EQ(commit.value.dump(),
              Json({{"sha", rev(repo, "HEAD")}, {"subject", "Add"}, {"filesChanged", 1}}).dump());

    auto info = call("git_remote_info", {{"repoPath", repo.string()}});
    ASSERT_TRUE(info.ok);
    EXPECT_TRUE(info.value.is_null());

    // A host starting with "-" would reach ssh as an option, so the row must refuse it before
    // running anything, and the test checks the exact error text.
    auto refused = call("git_repo_root", {{"path", repo.string()}, {"host", "-oProxyCommand=x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Invalid SSH host: -oProxyCommand=x: a host may not start with \"-\"");

    auto platform = call("platform_info", Json::object());
    ASSERT_TRUE(platform.ok);
    EXPECT_EQ(platform.value["os"], "linux");
    EXPECT_TRUE(platform.value.contains("installHint"));
}

// A git that hangs must not hold the command workers: the body runs on the blocking pool, so a
// command answers even while every worker of the run time is busy.
TEST(GitRows, BodiesRunOnTheBlockingPool) {
    TempDir tmp;
    make_repo(tmp.path / "r");
    auto &runtime = runtime::Runtime::shared();
    std::promise<void> release;
    auto released = release.get_future().share();
    // The latch is counted down once per worker, so busy.wait returns only when every worker sits
    // in a task blocked on released.
    std::latch busy(static_cast<std::ptrdiff_t>(runtime.worker_count()));
    for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
        runtime.spawn([&busy, released] {
            busy.count_down();
            released.wait();
        });
    }
    busy.wait();
    // If the body ran on a runtime worker, this call could never be answered, because release is
    // set only after it.
    auto root = call("git_repo_root", {{"path", (tmp.path / "r").string()}});
    // Releasing before the assertions means a failing ASSERT still leaves no worker blocked.
    release.set_value();
    ASSERT_TRUE(root.ok) << root.value;
    EXPECT_EQ(root.value, (tmp.path / "r").string());
}

} // namespace
} // namespace pendra::git
