// Readers of git's and gh's output, on fixed texts.
#include <gtest/gtest.h>

#include "git/github.hpp"
#include "git/shipping.hpp"
#include "git/status.hpp"
#include "git/worktrees.hpp"

namespace pendra::git {
namespace {

// The expected counts show that each entry is counted once: "M.", "MM" and "R." make three staged,
// only ".M" is unstaged because "MM" already counted as staged, the "u" conflict line adds to
// neither, and the "!" ignored line is not counted.
TEST(ParseStatus, CountsEachEntryOnce) {
    std::string output = "# branch.oid 0123\n"
                         "# branch.head agent-1\n"
                         "# branch.upstream origin/agent-1\n"
                         "# branch.ab +3 -2\n"
                         "1 M. N... 100644 100644 100644 a b file staged\n"
                         "1 MM N... 100644 100644 100644 a b file both columns\n"
                         "1 .M N... 100644 100644 100644 a b file unstaged\n"
                         "2 R. N... 100644 100644 100644 a b R100 new\told\n"
                         "u UU N... 100644 100644 100644 100644 a b c conflicted\n"
                         "? new file\n"
                         "? another\n"
                         "! ignored\n";
    auto status = parse_status(output);
    EXPECT_EQ(status.branch, "agent-1");
    EXPECT_EQ(status.staged, 3u);
    EXPECT_EQ(status.unstaged, 1u);
    EXPECT_EQ(status.untracked, 2u);
    EXPECT_EQ(status.ahead, 3u);
    EXPECT_EQ(status.behind, 2u);
    // A detached head yields no branch name at all rather than the literal text.
    EXPECT_FALSE(parse_status("# branch.head (detached)\n").branch.has_value());
    // A distance that does not read as a number leaves ahead at zero instead of failing the whole
    // parse.
    EXPECT_EQ(parse_status("# branch.ab +x -99999999999\n").ahead, 0u);
}

TEST(ParseWorktreeList, KeepsGitsOrderAndSkipsMarkers) {
    std::string output = "worktree /repo\nHEAD aaa\nbranch refs/heads/main\n\n"
                         "worktree /wt/detached\nHEAD bbb\ndetached\n\n"
                         "worktree /wt/locked\nHEAD ccc\nbranch refs/heads/agent\nlocked reason\n";
    // The fixture is written with newlines so it can be read, then turned into the NUL separators
    // that the parser splits on.
    for (auto &c : output)
        if (c == '\n')
            c = '\0';
    auto entries = parse_worktree_list(output);
    // Only "worktree" records make entries; the blank separators and the "detached" and "locked"
    // marker lines add none.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "/repo");
    EXPECT_EQ(entries[0].branch, "refs/heads/main");
    // A detached worktree still reports its HEAD but has no branch.
    EXPECT_FALSE(entries[1].branch.has_value());
    EXPECT_EQ(entries[1].head, "bbb");
    EXPECT_EQ(entries[2].branch, "refs/heads/agent");
}

TEST(CapDiff, CutsOnACharacterBoundary) {
    // A text of exactly kDiffLimit bytes is kept whole, with no marker.
    EXPECT_EQ(cap_diff(std::string(kDiffLimit, 'a')).size(), kDiffLimit);
    // A three-byte character straddles the limit: it is dropped whole.
    std::string text(kDiffLimit - 1, 'a');
    text += "\xE2\x82\xAC tail";
    std::string capped = cap_diff(text);
    // The character would start at index kDiffLimit - 1 and end two bytes past the limit, so the
    // cut moves back to kDiffLimit - 1 and the marker follows.
    EXPECT_EQ(capped, std::string(kDiffLimit - 1, 'a') + std::string(kDiffTruncated));
}

TEST(CommitSubject, IsTheFirstLine) {
    // A carriage return before the line feed is dropped, and an empty first line gives an empty
    // subject even when a body follows.
    EXPECT_EQ(commit_subject("Fix it\r\n\nBody"), "Fix it");
    EXPECT_EQ(commit_subject("One line"), "One line");
    EXPECT_EQ(commit_subject("\nBody"), "");
}

TEST(GhOutput, ReadsTheAuthLine) {
    struct Case {
        std::string raw;
        std::optional<std::string> host, account;
    };
    // The cases cover the "account" form, the indented "as" form, an "as" with no name after it
    // (host only) and a signed-out text (neither field).
    for (const auto &c : std::vector<Case>{
             {"github.com\n  \xE2\x9C\x93 Logged in to github.com account octo (keyring)\n",
              "github.com", "octo"},
             {"  \xE2\x9C\x93 Logged in to ghe.example as octo (oauth_token)\n", "ghe.example",
              "octo"},
             {"\xE2\x9C\x93 Logged in to github.com as\n", "github.com", std::nullopt},
             {"You are not logged into any GitHub hosts.\n", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.raw);
        GhAuthStatus status;
        read_auth_line(c.raw, status);
        EXPECT_EQ(status.host, c.host);
        EXPECT_EQ(status.account, c.account);
    }
}

TEST(GhOutput, CreatedUrlIsTheLastNonEmptyLine) {
    // Blank lines and lines holding only spaces after the URL are skipped.
    EXPECT_EQ(*created_pr_url("Creating pull request\nhttps://github.com/o/r/pull/7\n\n  \n"),
              "https://github.com/o/r/pull/7");
    EXPECT_EQ(created_pr_url(" \n\n").error(), "gh pr create did not return a URL");
}

TEST(GhLine, QuotesTheFolderAndEveryWord) {
    // A single quote inside a word is closed, escaped and reopened as '\''; no "--" appears here
    // because run_gh adds it.
    EXPECT_EQ(gh_line("/w t", {"pr", "view", "--", "it's"}),
              "cd '/w t' && gh 'pr' 'view' '--' 'it'\\''s'");
}

TEST(InstallHint, FollowsThePlatform) {
    // The fields are os, arch, has_brew, has_apt, has_dnf, has_pacman and install_hint; this Mac
    // also has apt, which shows the macOS rule wins.
    PlatformInfo mac{"macos", "x86_64", true, true, false, false, ""};
    EXPECT_EQ(install_hint(mac), "brew install gh");
    PlatformInfo linux_apt{"linux", "x86_64", false, true, true, false, ""};
    EXPECT_EQ(install_hint(linux_apt), "sudo apt install gh");
    PlatformInfo linux_pacman{"linux", "x86_64", false, false, false, true, ""};
    // With neither apt nor dnf present, pacman is the first manager that matches.
    EXPECT_EQ(install_hint(linux_pacman), "sudo pacman -S github-cli");
}

TEST(McpFile, IsPrettyPrintedWithSortedKeys) {
    // The expected text has two-space indents and "args" ahead of "command", the keys in sorted
    // order.
    EXPECT_EQ(
        mcp_file_text("/opt/pendra/bin/pendra"),
        "{\n  \"mcpServers\": {\n    \"pendra\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
        "      \"command\": \"/opt/pendra/bin/pendra\"\n    }\n  }\n}");
}

} // namespace
} // namespace pendra::git
