#include "git/github.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "git/git_test_support.hpp"

namespace pendra::git {
namespace {

using namespace testing;
// Place{} selects the local machine.
const Place kLocal{};

// gh itself needs the network, so a stand-in answers from recorded texts. It is found the way
// the real one is: through the PATH that the user's login profile sets, because the commands
// run gh in a login shell. It records its arguments (NUL-separated) and its folder.
struct FakeGh : ::testing::Test {
    TempDir tmp;
    fs::path bin = tmp.path / "bin";
    // The blank in "repo dir" checks that the folder survives quoting after cd.
    fs::path repo = tmp.path / "repo dir";
    std::string saved_home;

    void SetUp() override {
        // HOME is saved so that TearDown can put it back after each test.
        saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", tmp.str().c_str(), 1);
        fs::create_directories(bin);
        fs::create_directories(repo);
        // A login shell reads $HOME/.profile, which places bin ahead of the inherited PATH.
        write_file(tmp.path / ".profile", "PATH=\"" + bin.string() + ":$PATH\"\n");
    }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }

    // auth_text goes to standard error along with auth_code; view writes to both streams and exits
    // with view_code, and create always exits zero. Each call rewrites every file, so a later
    // install replaces all earlier answers.
    void install(const std::string &auth_text, int auth_code, const std::string &view_out,
                 const std::string &view_err, int view_code, const std::string &create_out) {
        const std::string d = tmp.str();
        write_file(tmp.path / "auth.out", auth_text);
        write_file(tmp.path / "view.out", view_out);
        write_file(tmp.path / "view.err", view_err);
        write_file(tmp.path / "create.out", create_out);
        // The script records its folder and truncates then rewrites the args file on every run, so
        // only the latest call is kept. It dispatches on its first two words; anything else exits
        // 1 with "unknown command".
        write_file(bin / "gh",
                   "#!/bin/sh\n"
                   "d='" +
                       d +
                       "'\n"
                       "pwd > \"$d/cwd\"\n"
                       ": > \"$d/args\"; for a; do printf '%s\\0' \"$a\" >> \"$d/args\"; done\n"
                       "case \"$1 $2\" in\n"
                       "'auth status') cat \"$d/auth.out\" >&2; exit " +
                       std::to_string(auth_code) +
                       ";;\n"
                       "'pr view') cat \"$d/view.out\"; cat \"$d/view.err\" >&2; exit " +
                       std::to_string(view_code) +
                       ";;\n"
                       "'pr create') cat \"$d/create.out\"; exit 0;;\n"
                       "esac\n"
                       "echo \"unknown command $1 $2\" >&2; exit 1\n");
        // owner_all includes the execute bit, which the shell needs to run the script.
        fs::permissions(bin / "gh", fs::perms::owner_all);
    }
    // Every argument is followed by a NUL, so "pr\0view\0" gives {"pr", "view"} with no trailing
    // empty element.
    std::vector<std::string> last_args() {
        std::string raw = read_file(tmp.path / "args");
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(raw.substr(start, end - start));
        }
        return args;
    }
};

TEST_F(FakeGh, NotInstalled) {
    // A profile whose PATH holds no gh at all (the machine may have a real one).
    write_file(tmp.path / ".profile", "PATH=\"" + bin.string() + "\"\n");
    // A missing gh gives false, not an error.
    EXPECT_FALSE(*gh_cli_available(kLocal));
    auto status = gh_status(kLocal);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->installed);
    EXPECT_FALSE(status->authed);
    EXPECT_FALSE(status->raw.has_value());
    // The shell's "gh: not found" reads as no pull request.
    auto view = gh_pr_view(kLocal, repo.string(), "agent");
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(view->has_value());
    // Creation has no such mapping, so the shell's not-found message becomes the error.
    auto created = gh_pr_create(kLocal, repo.string(), "agent", "main", "t", "b", false);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("gh"), std::string::npos) << created.error();
}

// The signed-in text uses the "account" form, and the full standard-error text comes back as raw
// because of the 2>&1.
TEST_F(FakeGh, SignedInAndSignedOut) {
    const std::string signed_in =
        "github.com\n  \xE2\x9C\x93 Logged in to github.com account octo (keyring)\n"
        "  - Active account: true\n";
    install(signed_in, 0, "", "", 0, "");
    EXPECT_TRUE(*gh_cli_available(kLocal));
    auto status = gh_status(kLocal);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->installed);
    EXPECT_TRUE(status->authed);
    EXPECT_EQ(status->host, "github.com");
    EXPECT_EQ(status->account, "octo");
    EXPECT_EQ(status->raw, signed_in);

    // Exit 1 with no logged-in line: installed, not authed, and no account.
    install("You are not logged into any GitHub hosts. Run gh auth login to authenticate.\n", 1, "",
            "", 0, "");
    status = gh_status(kLocal);
    EXPECT_TRUE(status->installed);
    EXPECT_FALSE(status->authed);
    EXPECT_FALSE(status->account.has_value());
    EXPECT_EQ(status->raw,
              "You are not logged into any GitHub hosts. Run gh auth login to authenticate.\n");
}

TEST_F(FakeGh, PullRequestLookup) {
    install("", 0, "https://github.com/o/r/pull/3\n", "", 0, "");
    // The branch "--web" would be a gh flag if it were read as one; after "--" it stays a
    // positional value.
    auto view = gh_pr_view(kLocal, repo.string(), "--web");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(*view, "https://github.com/o/r/pull/3");
    // The branch can never be read as a flag.
    EXPECT_EQ(last_args(),
              (std::vector<std::string>{"pr", "view", "--json=url", "--jq=.url", "--", "--web"}));
    // The recorded folder shows that the cd reached the path with a blank.
    EXPECT_EQ(read_file(tmp.path / "cwd"), repo.string() + "\n");

    struct Case {
        std::string err;
        bool none;
    };
    // Mixed-case wording still counts as no pull request; any other text comes back as the error,
    // which is the trimmed standard error without its newline.
    for (const auto &c : std::vector<Case>{{"no pull requests found for branch \"agent\"", true},
                                           {"No Pull Requests Found", true},
                                           {"no open pull requests", true},
                                           {"GraphQL: Could not resolve to a Repository", false}}) {
        SCOPED_TRACE(c.err);
        install("", 0, "", c.err + "\n", 1, "");
        auto answer = gh_pr_view(kLocal, repo.string(), "agent");
        if (c.none) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_FALSE(answer->has_value());
        } else {
            EXPECT_EQ(answer.error(), c.err);
        }
    }
}

TEST_F(FakeGh, PullRequestCreationPassesEveryValueAsOneWord) {
    install("", 0, "", "", 0,
            "Creating pull request for agent into main\n\nhttps://github.com/o/r/pull/9\n\n");
    // The quotes and the $( ) in the title reach gh unchanged as one argument, and touch never
    // runs.
    auto url = gh_pr_create(kLocal, repo.string(), "agent", "main", "It's \"done\" $(touch pwned)",
                            "", true);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "https://github.com/o/r/pull/9");
    // With draft set, "--draft" comes last, after the empty "--body=".
    EXPECT_EQ(last_args(), (std::vector<std::string>{"pr", "create", "--head=agent", "--base=main",
                                                     "--title=It's \"done\" $(touch pwned)",
                                                     "--body=", "--draft"}));
    EXPECT_FALSE(fs::exists(repo / "pwned"));

    // Output of blank lines only is an error, and with draft false exactly six arguments are
    // passed.
    install("", 0, "", "", 0, "\n  \n");
    EXPECT_EQ(gh_pr_create(kLocal, repo.string(), "agent", "main", "t", "b", false).error(),
              "gh pr create did not return a URL");
    EXPECT_EQ(last_args().size(), 6u);
}

// The stand-in agrees with the real gh where the commands depend on it: gh takes the
// --name=value flags and "--" of our command lines (an unknown flag would say so), and a
// signed-out gh answers installed and not authed. No network is used: without a git remote gh
// stops before any request.
TEST_F(FakeGh, RealGhAcceptsTheSameCommandLines) {
    // install is never called here, so the only gh on the login PATH is the real one.
    if (!fs::exists("/usr/bin/gh"))
        GTEST_SKIP() << "gh is not installed";
    // A repository with no remotes makes gh stop before any network request.
    sh(repo, "git init -q .");
    auto status = gh_status(kLocal);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->installed);
    EXPECT_FALSE(status->authed);
    EXPECT_NE(status->raw->find("gh auth login"), std::string::npos) << *status->raw;

    ::setenv("GH_TOKEN", "not-a-real-token", 1);
    auto view = gh_pr_view(kLocal, repo.string(), "--web");
    auto created = gh_pr_create(kLocal, repo.string(), "agent", "main", "-t", "", true);
    ::unsetenv("GH_TOKEN");
    ASSERT_FALSE(view);
    // "no git remotes found" contains none of the three phrases gh_pr_view looks for, so it comes
    // back as an error rather than as no pull request.
    EXPECT_EQ(view.error(), "no git remotes found");
    EXPECT_EQ(created.error(), "no git remotes found");
}

// The expectations assume a Linux machine with apt-get, so the hint is the apt line.
TEST(PlatformInfo, ProbesThisMachine) {
    auto info = platform_info();
    EXPECT_EQ(info.os, "linux");
    EXPECT_TRUE(info.has_apt); // the test machines are Debian
    EXPECT_EQ(info.install_hint, "sudo apt install gh");
    // A missing program gives false.
    EXPECT_FALSE(command_exists_local("pendra-no-such-program"));
}

} // namespace
} // namespace pendra::git
