// Help texts from the real `man` and from stand-in programs on PATH that print too little, too
// much, to the wrong stream, or never end.
#include "help/command_help.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pendra::help {
namespace {

namespace fs = std::filesystem;

TEST(CommandHelp, Names) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Every refused name must fail with the same message from check_command_name, man_page and
    // command_help. Non-ASCII letters pass. Blanks, slashes, shell characters, a leading dash, 129
    // bytes and malformed UTF-8 all fail.
    const Case cases[] = {
        {"ls", true},
        {"git-lfs", true},
        {"python3.11", true},
        {"\xC3\xBC"
         "ber",
         true},
        {"a_b", true},
        {"", false},
        {"ls -l", false},
        {"./tool", false},
        {"/bin/ls", false},
        {"-rf", false},
        {"a;b", false},
        {"$(x)", false},
        {"a\"b", false},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"\xFF", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_command_name(c.name);
        EXPECT_EQ(checked.ok(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(checked.error(), "Invalid command name");
            EXPECT_EQ(man_page(c.name).error(), "Invalid command name");
            EXPECT_EQ(command_help(c.name).error(), "Invalid command name");
        }
    }
}

TEST(CommandHelp, OverstrikeAndCuts) {
    // Each letter-backspace-letter triple keeps its last letter, so B, backspace, B gives B and _,
    // backspace, u gives u. Multibyte characters are handled whole, and a final backspace with
    // nothing after it stays.
    EXPECT_EQ(remove_overstrike("B\bBo\bol\bld\bd _\bu"), "Bold u");
    EXPECT_EQ(remove_overstrike("\xC3\xA9\b\xC3\xA9!"), "\xC3\xA9!");
    EXPECT_EQ(remove_overstrike("end\b"), "end\b");
    std::string long_text(10000, 'x');
    EXPECT_EQ(cut_to(long_text, kManPageBytes), std::string(6000, 'x') + "\n\n[truncated]");
    std::string straddling = std::string(5999, 'x') + "\xC3\xA9" + "tail";
    // The two-byte character would straddle byte 6000, so it is dropped whole and only 5999 bytes
    // stay before the mark.
    EXPECT_EQ(cut_to(straddling, kManPageBytes), std::string(5999, 'x') + "\n\n[truncated]");
    EXPECT_EQ(cut_to("short", kManPageBytes), "short");
}

TEST(CommandHelp, RealManPage) {
    // Needs man and the ls page installed on the machine running the tests.
    auto page = man_page("ls");
    ASSERT_TRUE(page) << page.error();
    EXPECT_NE(page->find("NAME"), std::string::npos);
    EXPECT_EQ(page->find('\b'), std::string::npos);
    // The page may exceed the budget only by the truncation mark.
    EXPECT_LE(page->size(), kManPageBytes + kTruncationMark.size());
    EXPECT_EQ(man_page("no-such-program-pendra").error(),
              "No man page found for 'no-such-program-pendra'");
}

class StandIns : public ::testing::Test {
  protected:
    // The scripts go into a fresh folder placed first in PATH, so they are found by name. TearDown
    // restores PATH and deletes the folder.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-help-XXXXXX").string();
        bin_ = ::mkdtemp(pattern.data());
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        script("usage-on-err",
               R"(if [ "$1" = --help ]; then printf 'usage: 20 bytes....\n' >&2; exit 1; fi
printf 'usage: fifty bytes of help from the -h option....\n')");
        script("quiet", "exit 0");
        script("exact31", R"([ "$1" = --help ] && printf '%031d' 0 || printf 'from -h option')");
        script("exact30", R"([ "$1" = --help ] && printf '%030d' 0 || printf 'from -h option')");
        script("huge", "exec yes 'help line'");
        script("hangs", "sleep 100");
        script("stubborn", "trap '' TERM HUP INT; while :; do sleep 1; done");
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(bin_);
    }
    void script(const std::string &name, const std::string &body) {
        // Each script is a POSIX sh file made executable with mode 0755.
        std::ofstream(bin_ / name) << "#!/bin/sh\n" << body << "\n";
        ::chmod((bin_ / name).c_str(), 0755);
    }

    fs::path bin_;
    std::string old_path_;
};

TEST_F(StandIns, HelpRules) {
    // Programs that answer get a limit that only ends a hung one: a short limit made "--help"
    // run out on a busy machine and the answer came from "-h" instead. Only the programs that
    // never end get the short one, since it is what stops them.
    HelpOptions patient;
    patient.help_time_limit = std::chrono::minutes(2);
    HelpOptions quick;
    quick.help_time_limit = std::chrono::milliseconds(400);
    auto answer = [&](const char *name, const HelpOptions &options) {
        auto text = command_help(name, options);
        return text ? *text : "error: " + text.error();
    };
    // The --help answer here is 20 bytes on standard error after exit 1. That is not over 30, so
    // the 50-byte line from -h is taken.
    EXPECT_EQ(answer("usage-on-err", patient),
              "usage: fifty bytes of help from the -h option....\n");
    EXPECT_EQ(answer("quiet", patient), "error: No help text available for 'quiet'");
    // 31 bytes from --help is just over the limit of 30 and is kept. 30 bytes falls through to -h.
    EXPECT_EQ(answer("exact31", patient), std::string(31, '0'));
    EXPECT_EQ(answer("exact30", patient), "from -h option");
    // rfind at position 0 checks that the error starts with this text.
    EXPECT_EQ(command_help("not-installed-pendra", patient)
                  .error()
                  .rfind("Failed to run 'not-installed-pendra -h': No such file or directory", 0),
              0u);

    // Endless output is cut without waiting for the time limit.
    auto start = std::chrono::steady_clock::now();
    auto huge = command_help("huge", patient);
    ASSERT_TRUE(huge) << huge.error();
    // yes writes without end, so the answer is the capped output cut to exactly kHelpBytes plus
    // the mark.
    EXPECT_EQ(huge->size(), kHelpBytes + kTruncationMark.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Programs that never end, even when they ignore the polite signals, are stopped.
    for (const char *name : {"hangs", "stubborn"}) {
        SCOPED_TRACE(name);
        // With a 400 ms limit, both runs time out and help_text gives nothing for either --help or
        // -h, so the result is the no-help error. stubborn ignores TERM, HUP and INT and must
        // still be stopped.
        EXPECT_EQ(answer(name, quick), std::string("error: No help text available for '") + name + "'");
    }
}

} // namespace
} // namespace pendra::help
