#include "pty/integration_folders.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "pty/private_folder.hpp"
#include "pty/shell_launch.hpp"

namespace pendra::pty {
namespace {
namespace fs = std::filesystem;

constexpr const char *kId1 = "11111111-1111-4111-8111-111111111111";
constexpr const char *kId2 = "22222222-2222-4222-8222-222222222222";
constexpr const char *kId3 = "33333333-3333-4333-8333-333333333333";
constexpr const char *kId4 = "44444444-4444-4444-8444-444444444444";

// The mark of a process that has ended (and been reaped).
std::string mark_of_an_ended_process() {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        std::string mark = owner_mark_of_this_process();
        ssize_t ignored = ::write(pipe_fds[1], mark.data(), mark.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[64];
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return std::string(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
}

TEST(OwnerMark, NamesTheLivingProcessOnly) {
    std::string mine = owner_mark_of_this_process();
    EXPECT_TRUE(owner_alive(mine)) << mine;
    std::string ended = mark_of_an_ended_process();
    ASSERT_FALSE(ended.empty());
    EXPECT_FALSE(owner_alive(ended)) << ended;
    // Our own id with another start time: an earlier process that had the same id.
    EXPECT_FALSE(owner_alive(std::to_string(::getpid()) + " 1\n"));
    for (std::string_view bad : {"", "garbage", "0 5", "-1 5", "12x 5", "99999999999999999999 1"}) {
        EXPECT_FALSE(owner_alive(bad)) << bad;
    }
}

class StaleFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-stale-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder(const std::string &name, const std::optional<std::string> &mark) {
        auto made = make_private_folder(root_, name);
        if (!made) {
            // The folder's path alone, so the test goes on to fail on what it checks.
            ADD_FAILURE() << made.error();
            return root_ / name;
        }
        if (mark) {
            EXPECT_TRUE(write_private_file(*made, kOwnerMarkFile, *mark));
        }
        EXPECT_TRUE(write_private_file(*made, "bashrc", "echo hi\n"));
        return *made;
    }

    fs::path root_;
};

// Regression: integration folders were removed only by close_pty, so a crash or a kill left
// them behind for good.
TEST_F(StaleFolders, OnlyFoldersOfEndedOwnersAreRemoved) {
    std::string ended = mark_of_an_ended_process();
    auto dead = folder(std::string("pendra-bash-") + kId1, ended);
    auto live = folder(std::string("pendra-zsh-") + kId2, owner_mark_of_this_process());
    auto unmarked = folder(std::string("pendra-fish-") + kId3, std::nullopt);
    auto other_name = folder("pendra-pastes", ended);
    auto not_a_shell = folder(std::string("pendra-dash-") + kId4, ended);
    // A link in a folder's place is never followed, and a folder it points at is left.
    fs::create_directory_symlink(dead, root_ / (std::string("pendra-fish-") + kId4));

    EXPECT_EQ(remove_stale_integration_folders(root_), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "bashrc"));
    EXPECT_TRUE(fs::exists(unmarked / "bashrc"));
    EXPECT_TRUE(fs::exists(other_name / "bashrc"));
    EXPECT_TRUE(fs::exists(not_a_shell / "bashrc"));
    EXPECT_TRUE(fs::is_symlink(root_ / (std::string("pendra-fish-") + kId4)));
    // A base folder that does not exist is nothing to do.
    EXPECT_EQ(remove_stale_integration_folders(root_ / "missing"), 0u);
}

TEST_F(StaleFolders, ALaunchMarksItsFolderWithThisProcess) {
    HostEnvironment host;
    host.variables = {{"SHELL", "/bin/bash"}, {"HOME", root_.string()}, {"TMPDIR", root_.string()}};
    host.is_executable = [](const std::string &path) { return path == "/bin/bash"; };
    host.has_locale = [](const std::string &) { return true; };
    auto launch = build_shell_launch(host, {kId1, std::nullopt, std::nullopt});
    ASSERT_TRUE(launch) << launch.error();
    ASSERT_TRUE(launch->integration_dir);
    std::ifstream in(*launch->integration_dir / kOwnerMarkFile);
    std::string mark((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(mark, owner_mark_of_this_process());
    EXPECT_EQ(remove_stale_integration_folders(launch->integration_dir->parent_path()), 0u);
}

} // namespace
} // namespace pendra::pty
