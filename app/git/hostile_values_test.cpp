// Values from a caller must never change what git, gh or ssh does: each case runs a command
// with a value shaped like an option and then checks that nothing outside the repository
// changed and that the repository's references are as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "git/git_test_support.hpp"
#include "git/github.hpp"
#include "git/remotes.hpp"
#include "git/shipping.hpp"
#include "git/status.hpp"
#include "git/worktrees.hpp"
#include "hosts/host_place.hpp"

namespace pendra::git {
namespace {

using namespace testing;
const Place kLocal{};

std::set<std::string> listing(const fs::path &dir) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(fs::relative(it->path(), dir).string());
    }
    return names;
}

TEST(HostileValues, NothingOutsideTheRepositoryChanges) {
    TempDir tmp;
    auto outside = tmp.path / "outside";
    auto repo = tmp.path / "repo";
    fs::create_directories(outside);
    make_repo(repo);
    sh(tmp.path, "git init -q --bare remote.git");
    sh(repo, "git remote add origin ../remote.git && git branch agent && git worktree add -q ../wt "
             "agent && "
             "echo x > ../wt/new.txt");
    // A program named "evil" would leave a mark if any git ran it as a pager or a command.
    fs::create_directories(tmp.path / "bin");
    write_file(tmp.path / "bin/evil",
               "#!/bin/sh\ntouch '" + (outside / "evil-ran").string() + "'\ncat\n");
    fs::permissions(tmp.path / "bin/evil", fs::perms::owner_all);
    std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", ((tmp.path / "bin").string() + ":" + saved_path).c_str(), 1);
    // Relative names (x, pwned) would land in the process's folder.
    auto saved_cwd = fs::current_path();
    fs::current_path(outside);

    const std::string r = repo.string(), w = (tmp.path / "wt").string();
    const std::string branch = "--output=x", base = "-c core.pager=evil", path = "-rf",
                      host = "-oProxyCommand=touch pwned";
    std::string refs_before = sh(repo, "git for-each-ref --format='%(refname) %(objectname)'");
    auto outside_before = listing(outside);
    auto repo_before = listing(repo);

    struct Case {
        std::string name;
        std::function<std::string()> run; // the error text, empty on success
    };
    auto error_of = [](auto result) { return result ? std::string() : result.error(); };
    std::vector<Case> cases = {
        {"worktree add, branch",
         [&] { return error_of(worktree_add(kLocal, r, w + "2", branch, std::nullopt, "")); }},
        {"worktree add, base",
         [&] { return error_of(worktree_add(kLocal, r, w + "3", "agent-3", base, "")); }},
        {"worktree add, path",
         [&] { return error_of(worktree_add(kLocal, r, path, "agent-4", std::nullopt, "")); }},
        {"worktree remove, path", [&] { return error_of(worktree_remove(kLocal, r, path, true)); }},
        {"status, base", [&] { return error_of(worktree_status(kLocal, w, base)); }},
        {"diff, base", [&] { return error_of(worktree_diff(kLocal, w, base)); }},
        {"diff, branch", [&] { return error_of(worktree_diff(kLocal, w, branch)); }},
        {"rebase, base", [&] { return error_of(rebase_onto_base(kLocal, w, base)); }},
        {"rebase, branch", [&] { return error_of(rebase_onto_base(kLocal, w, branch)); }},
        {"merge, branch", [&] { return error_of(merge_into_base(kLocal, r, branch, "main")); }},
        {"merge, base", [&] { return error_of(merge_into_base(kLocal, r, "agent", base)); }},
        {"squash, branch",
         [&] { return error_of(squash_merge_into_base(kLocal, r, branch, "main", "m")); }},
        {"squash, base",
         [&] { return error_of(squash_merge_into_base(kLocal, r, "agent", base, "m")); }},
        {"push, branch",
         [&] { return error_of(push_branch(kLocal, r, branch, std::nullopt, true)); }},
        {"push, remote",
         [&] {
             return error_of(
                 push_branch(kLocal, r, "agent", std::string("--receive-pack=evil"), true));
         }},
        {"remote info, remote",
         [&] { return error_of(remote_info(kLocal, r, std::string("--help"), {})); }},
        {"worktree add, @{-1}",
         [&] { return error_of(worktree_add(kLocal, r, w + "5", "@{-1}", std::nullopt, "")); }},
        {"gh view, branch", [&] { return error_of(gh_pr_view(kLocal, path, branch)); }},
        {"host",
         [&] {
             auto place = hosts::host_target(host);
             if (!place)
                 return place.error();
             return error_of(repo_root(*place, r));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = c.run();
        // A path shaped like an option is still a path (the worktree "-rf" inside the repository
        // folder is made and removed); the status keeps its upstream distance for a base that is no
        // revision; a remote named "--help" simply has no URL.
        static const std::set<std::string> kAnswers = {
            "status, base", "remote info, remote", "worktree add, path", "worktree remove, path"};
        if (kAnswers.count(c.name))
            EXPECT_TRUE(error.empty()) << error;
        else
            EXPECT_FALSE(error.empty()) << "the hostile value was accepted";
        EXPECT_EQ(listing(outside), outside_before);
        EXPECT_FALSE(fs::exists(repo / "x"));
        EXPECT_FALSE(fs::exists(tmp.path / "x"));
    }
    EXPECT_FALSE(fs::exists(repo / "-rf"));
    sh(repo, "git branch -D agent-4 >/dev/null");
    EXPECT_EQ(hosts::host_target(host).error(),
              "Invalid SSH host: -oProxyCommand=touch pwned: a host may not start with \"-\"");
    EXPECT_EQ(sh(repo, "git for-each-ref --format='%(refname) %(objectname)'"), refs_before);
    EXPECT_EQ(listing(repo), repo_before);
    EXPECT_FALSE(fs::exists(tmp.path / "remote.git/refs/heads/agent"));

    fs::current_path(saved_cwd);
    ::setenv("PATH", saved_path.c_str(), 1);
}

} // namespace
} // namespace pendra::git

namespace pendra::git {
namespace {

// A page once sent an empty worktree path: git ran in pendra's own working folder and reset the
// repository that held it. Relative and empty folders are refused before any child starts.
TEST(HostileValues, RelativeAndEmptyFoldersAreRefused) {
    for (const std::string folder : {"", ".", "x", "../elsewhere"}) {
        SCOPED_TRACE("folder '" + folder + "'");
        auto status = run_git(Place{}, folder, {"status"});
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().rfind("Failed to run git: the folder must be an absolute path", 0), 0u);
        auto gh = run_gh(Place{}, folder, {"--version"});
        ASSERT_FALSE(gh);
        EXPECT_EQ(gh.error().rfind("Failed to run gh: the folder must be an absolute path", 0), 0u);
        EXPECT_FALSE(commit_with_message(Place{}, folder, "message"));
    }
}

} // namespace
} // namespace pendra::git
