/*
 * Table-driven checks of parse_remote_url and provider_of. Each row gives an input and its
 * expected fields. SCOPED_TRACE puts that input into any failure message, so one run reports every
 * wrong row instead of stopping at the first.
 */
#include "git/remotes.hpp"

#include <gtest/gtest.h>

namespace pendra::git {
namespace {

TEST(RemoteUrl, ParsesEveryShape) {
    struct Case {
        std::string url, host, owner, repo;
        bool recognised;
    };
    // Unrecognised rows still expect empty fields, because parse_remote_url returns its
    // default-built result on every early exit. /srv/git/repo.git is recognised with an empty host
    // because its first slash is at the start.
    std::vector<Case> cases = {
        {"git@github.com:octo/hello.git", "github.com", "octo", "hello", true},
        {"git@github.com:octo/hello", "github.com", "octo", "hello", true},
        {"https://github.com/octo/hello.git", "github.com", "octo", "hello", true},
        {"http://github.com/octo/hello", "github.com", "octo", "hello", true},
        // A web URL keeps every segment but the last in owner; the scp form splits at the first.
        {"https://gitlab.com/group/sub/proj.git", "gitlab.com", "group/sub", "proj", true},
        {"git@gitlab.com:group/sub/proj.git", "gitlab.com", "group", "sub/proj", true},
        {"ssh://git@github.com:2222/octo/hello.git", "github.com:2222", "octo", "hello", true},
        {"ssh://git@git@host.example/o/r", "host.example", "o", "r", true},
        // A user other than git stays in host; with a one-segment path the shape is unknown.
        {"alice@host.example:repo.git", "", "", "", false},
        {"alice@host.example:team/repo.git", "", "", "", false},
        {"alice@host.example:team/x/repo.git", "alice@host.example:team", "x", "repo", true},
        {"/srv/git/repo.git", "", "srv/git", "repo", true},
        {"../bare", "", "", "", false},
        {"bare.git", "", "", "", false},
        {"git@github.com", "", "", "", false},
        {"git@host:.git", "", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_remote_url(c.url);
        EXPECT_EQ(parsed.recognised, c.recognised);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.owner, c.owner);
        EXPECT_EQ(parsed.repo, c.repo);
    }
}

// The configured host and the github.com rows match only after user, port and letter case are
// stripped. gitlab and bitbucket are found as substrings, so gitlab.example.org counts while
// github.com.evil.example is not GitHub.
TEST(RemoteUrl, GitHubOnlyForAnExactHost) {
    struct Case {
        std::string host, provider;
    };
    std::vector<std::string> configured = {"github.example.com"};
    for (const auto &c : std::vector<Case>{{"github.com", "github"},
                                           {"GitHub.com", "github"},
                                           {"github.com:2222", "github"},
                                           {"git@github.com", "github"},
                                           {"github.example.com", "github"},
                                           // look-alikes are not GitHub
                                           {"github.com.evil.example", "unknown"},
                                           {"notgithub.com", "unknown"},
                                           {"mygithub.internal", "unknown"},
                                           {"gitlab.com", "gitlab"},
                                           {"gitlab.example.org", "gitlab"},
                                           {"bitbucket.org", "bitbucket"},
                                           {"git.example.net", "unknown"}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(provider_of(c.host, configured), c.provider);
    }
}

} // namespace
} // namespace pendra::git
