/*
 * Checks the host helpers without running ssh. It covers quoting, how host values become places or
 * errors, the process descriptions built for local and ssh places, and local path tests against
 * the real file system.
 */
#include "hosts/host_place.hpp"

#include <gtest/gtest.h>

namespace pendra::hosts {
namespace {

TEST(ShellQuote, WrapsEveryWordAsOne) {
    struct Case {
        std::string word, quoted;
    };
    // An embedded single quote becomes '\'', and the empty word still becomes a pair of quotes.
    for (const auto &c : std::vector<Case>{{"it's", "'it'\\''s'"},
                                           {"", "''"},
                                           {"a b $x `y`", "'a b $x `y`'"},
                                           {"/w t", "'/w t'"}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(shell_quote(c.word), c.quoted);
    }
}

TEST(HostTarget, BlankMeansLocalAndNamesAreTrimmed) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> ssh_host;
    };
    // Absent, empty and blank hosts all mean local. Names keep their inner text but lose the white
    // space around them, including a leading non-ASCII blank.
    for (const auto &c : std::vector<Case>{{std::nullopt, std::nullopt},
                                           {"", std::nullopt},
                                           {"  \t ", std::nullopt},
                                           {" devbox ", "devbox"},
                                           {"me@box.example", "me@box.example"},
                                           {"\xE2\x80\x83"
                                            "devbox",
                                            "devbox"}}) {
        SCOPED_TRACE(c.host.value_or("<absent>"));
        auto place = host_target(c.host);
        ASSERT_TRUE(place) << place.error();
        EXPECT_EQ(place->ssh_host, c.ssh_host);
    }
}

TEST(HostTarget, RefusesHostsThatSshCouldReadAsOptions) {
    // Hosts with a leading dash, inner white space or control bytes, ASCII or not, are all refused
    // with the same prefix.
    for (std::string host :
         {"-oProxyCommand=touch pwned", "-p22", "dev box", "dev\tbox", "dev\nbox",
          "dev\x01"
          "box",
          "dev\x7F",
          "dev\xC2\xA0"
          "box",
          "dev\xC2\x85"
          "box"}) {
        SCOPED_TRACE(host);
        auto place = host_target(host);
        ASSERT_FALSE(place);
        EXPECT_TRUE(place.error().starts_with("Invalid SSH host: ")) << place.error();
    }
}

TEST(ValidateSshHost, AcceptsNamesAndRefusesShellCharacters) {
    EXPECT_TRUE(validate_ssh_host("me@devbox"));
    EXPECT_TRUE(validate_ssh_host("  devbox "));
    EXPECT_EQ(validate_ssh_host("").error(), "Invalid SSH host");
    EXPECT_EQ(validate_ssh_host(std::string(256, 'a')).error(), "Invalid SSH host");
    // 255 bytes is the longest host accepted.
    EXPECT_TRUE(validate_ssh_host(std::string(255, 'a')));
    // Each refused character, and inner white space of either kind, gives the second message.
    for (std::string host : {"dev box", "dev\tbox", "a\"b", "a$b", "a&b", "a'b", "a(b", "a)b",
                             "a;b", "a<b", "a>b", "a\\b", "a`b", "a|b",
                             "a\xE3\x80\x80"
                             "b"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(validate_ssh_host(host).error(), "SSH host contains invalid characters");
    }
}

TEST(CommandOnHost, LocalRunsTheProgramWithoutAShell) {
    // Locally the arguments pass unchanged and no shell is involved, so /w t stays one argument.
    auto desc = command_on_host(Place{}, "git", {"-C", "/w t", "status"});
    EXPECT_EQ(desc.program, "git");
    EXPECT_EQ(desc.args, (std::vector<std::string>{"-C", "/w t", "status"}));
    auto shell = shell_command_on_host(Place{}, "cd '/w' && gh pr view");
    EXPECT_EQ(shell.program, "/bin/sh");
    EXPECT_EQ(shell.args, (std::vector<std::string>{"-lc", "cd '/w' && gh pr view"}));
}

TEST(CommandOnHost, SshPutsTheHostAfterDoubleDashAndEncodesEveryWord) {
    auto desc = command_on_host(Place{"devbox"}, "git", {"-C", "/w t", "status", ""});
    EXPECT_EQ(desc.program, "ssh");
    // Seven arguments: two -o pairs, the double dash, the host and the remote line.
    ASSERT_EQ(desc.args.size(), 7u);
    EXPECT_EQ(desc.args[0], "-o");
    EXPECT_EQ(desc.args[1], "BatchMode=yes");
    EXPECT_EQ(desc.args[3], "ConnectTimeout=10");
    EXPECT_EQ(desc.args[4], "--");
    EXPECT_EQ(desc.args[5], "devbox");
    const std::string &line = desc.args[6];
    // git, -C, /w t, status and the empty word, each "_" + base64.
    EXPECT_TRUE(line.ends_with(" sh _Z2l0 _LUM= _L3cgdA== _c3RhdHVz _")) << line;
    // Outside the fixed script only letters, digits and "+/=_ " appear.
    auto script_end = line.rfind('\'');
    for (char c : line.substr(script_end + 1)) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                    std::string_view("+/=_ ").find(c) != std::string_view::npos)
            << "unexpected character " << c;
    }
    for (char c : line.substr(0, script_end)) {
        EXPECT_TRUE(c != '\\' && c != '!' && c != '\n')
            << "script holds a character some shell reads differently";
    }
}

TEST(TestPathOnHost, LocalTestsFollowTheFlag) {
    EXPECT_TRUE(test_path_on_host(Place{}, "/", "-d"));
    EXPECT_FALSE(test_path_on_host(Place{}, "/", "-f"));
    EXPECT_TRUE(test_path_on_host(Place{}, "/", "-e"));
    // /etc/hostname must exist as a regular file on the machine running the tests.
    EXPECT_TRUE(test_path_on_host(Place{}, "/etc/hostname", "-f"));
    // A missing path fails even for -e, the plain existence test.
    EXPECT_FALSE(test_path_on_host(Place{}, "/no/such/path", "-e"));
}

} // namespace
} // namespace pendra::hosts
