#include "hosts/process_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace pendra::hosts {
namespace {

TEST(RunProcess, CollectsBothStreamsAndTheExitCode) {
    auto outcome = run_process({"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->exit_code, 3);
    EXPECT_EQ(outcome->out, "out");
    EXPECT_EQ(outcome->err, "err");
    EXPECT_FALSE(outcome->success());
}

TEST(RunProcess, FeedsLargeInputWhileReadingOutput) {
    // More than any pipe buffer in both directions, so writing and reading must interleave.
    std::string input(3 << 20, 'x');
    auto outcome = run_process({"cat", {}}, RunOptions{.input = input});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->success());
    EXPECT_EQ(outcome->out.size(), input.size());
}

TEST(RunProcess, StandardInputIsClosedWithoutInput) {
    auto outcome = run_process({"cat", {}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success());
    EXPECT_EQ(outcome->out, "");
}

TEST(RunProcess, MissingProgramIsAStartFailure) {
    auto outcome = run_process({"pendra-no-such-program", {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}

TEST(RunProcess, TimeLimitKillsTheWholeGroup) {
    auto outcome = run_process({"/bin/sh", {"-c", "sleep 30 & sleep 30"}},
                               RunOptions{.time_limit = std::chrono::milliseconds(300)});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_FALSE(outcome->success());
    EXPECT_NE(outcome->err.find("did not finish within"), std::string::npos);
}

// Regression: the extra variables were appended after the inherited ones and a program takes
// the first match, so MANWIDTH=132 in the application's environment beat the 80 that the
// manual page lookup sets. printenv and env read the block exec handed them, as man does.
TEST(RunProcess, ExtraVariablesReplaceInheritedOnes) {
    ::setenv("MANWIDTH", "132", 1);
    auto value = run_process({"printenv", {"MANWIDTH"}}, RunOptions{.environment = {"MANWIDTH=80"}});
    auto block = run_process({"env", {}}, RunOptions{.environment = {"MANWIDTH=80"}});
    ::unsetenv("MANWIDTH");
    ASSERT_TRUE(value && block);
    EXPECT_EQ(value->out, "80\n");
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = block->out.find("MANWIDTH=", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 1u) << block->out;
}

// The remote line is what ssh hands to the remote user's login shell as `<shell> -c <line>`.
// Each shell must hand the program exactly the words we encoded.
TEST(RemoteCommandLine, EveryLoginShellPassesTheWordsUnchanged) {
    std::vector<std::string> words = {
        "",    "it's",        "a\\b",        "$HOME",        "`id`", "; touch pwned",
        "-rf", "two  spaces", "line\nbreak", "trailing\n\n", "*",    "~",
        "=x",  "!!",          "tab\there",   "ünï",          "'\"'"};
    std::string line = remote_command_line("printf", [&] {
        std::vector<std::string> args{"%s\\0"};
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }());
    std::string expected;
    for (const auto &w : words)
        expected += w + '\0';
    for (std::string shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!std::filesystem::exists(shell))
            continue;
        SCOPED_TRACE(shell);
        auto outcome = run_process({shell, {"-c", line}});
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->success()) << outcome->err;
        EXPECT_EQ(outcome->out, expected);
    }
}

} // namespace
} // namespace pendra::hosts
