#include "pendra-os/process_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace pendra {
namespace {

// Runs the start with standard output on a pipe; gives what the child wrote and its status.
std::pair<std::string, int> run(ProcessStart start) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    start.stdout_fd = out[1];
    auto started = start_process(start);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_TRUE(started.ok()) << started.error_number;
    int status = -1;
    if (started.ok())
        ::waitpid(started.pid, &status, 0);
    return {text, status};
}

TEST(ProcessStart, RunsWithTheGivenEnvironmentFolderAndOutput) {
    ProcessStart start;
    start.argv = {"/bin/sh", "-c", "printf '%s|%s' \"$GREETING\" \"$(pwd)\""};
    start.environment = std::vector<std::string>{"GREETING=hello"};
    start.working_folders = {"/nonexistent-folder", "/tmp"};
    auto [text, status] = run(start);
    EXPECT_EQ(text, "hello|/tmp");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessStart, LooksUpThePathAndKeepsTheEnvironmentWhenAsked) {
    ::setenv("PENDRA_PROCESS_START_TEST", "inherited", 1);
    ProcessStart start;
    start.argv = {"sh", "-c", "printf %s \"$PENDRA_PROCESS_START_TEST\""};
    start.search_path = true;
    start.own_process_group = true;
    auto [text, status] = run(start);
    EXPECT_EQ(text, "inherited");
    ::unsetenv("PENDRA_PROCESS_START_TEST");
}

TEST(ProcessStart, AFailedExecIsReportedWithItsErrorNumber) {
    ProcessStart start;
    start.argv = {"/nonexistent/program"};
    auto started = start_process(start);
    EXPECT_FALSE(started.ok());
    EXPECT_TRUE(started.child_failed);
    EXPECT_EQ(started.error_number, ENOENT);

    start.argv = {"no-such-program-anywhere-on-the-path"};
    start.search_path = true;
    started = start_process(start);
    EXPECT_FALSE(started.ok());
    EXPECT_EQ(started.error_number, ENOENT);
}

TEST(ProcessStart, ExtraVariablesTakeThePlaceOfThoseOfTheSameName) {
    struct Case {
        const char *name;
        std::vector<std::string> base, extra, merged;
    };
    const Case cases[] = {
        {"replaced in place", {"A=1", "B=2"}, {"A=3"}, {"A=3", "B=2"}},
        {"added at the end", {"A=1"}, {"C=3"}, {"A=1", "C=3"}},
        {"a duplicate in the base goes too", {"A=1", "B=2", "A=9"}, {"A=3"}, {"A=3", "B=2"}},
        {"a name that is a prefix is another name", {"AB=1"}, {"A=2"}, {"AB=1", "A=2"}},
        {"an empty value still replaces", {"A=1"}, {"A="}, {"A="}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(environment_with(c.base, c.extra), c.merged);
    }

    // Over the inherited environment, in a real child: env prints the block exec handed it, so
    // a duplicate would show (a shell would fold it away).
    ::setenv("PENDRA_PROCESS_START_TEST", "inherited", 1);
    ProcessStart start;
    start.argv = {"/usr/bin/env"};
    start.extra_environment = {"PENDRA_PROCESS_START_TEST=extra"};
    auto [text, status] = run(start);
    ::unsetenv("PENDRA_PROCESS_START_TEST");
    std::size_t entries = 0;
    for (std::size_t at = 0;
         (at = text.find("PENDRA_PROCESS_START_TEST=", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_NE(text.find("\nPENDRA_PROCESS_START_TEST=extra\n"), std::string::npos);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The last test of the file: a withheld name stays withheld for the rest of the process.
TEST(ProcessStart, AWithheldVariableReachesNoChild) {
    ::setenv("PENDRA_WITHHELD_TEST", "for-helpers", 1);
    ::setenv("PENDRA_KEPT_TEST", "kept", 1);
    withhold_from_children("PENDRA_WITHHELD_TEST");
    const char *print =
        "printf '%s|%s' \"${PENDRA_WITHHELD_TEST-unset}\" \"${PENDRA_KEPT_TEST-unset}\"";
    struct Case {
        const char *what;
        std::optional<std::vector<std::string>> environment;
        std::vector<std::string> extra;
        const char *printed;
    };
    const Case cases[] = {
        {"the inherited environment", std::nullopt, {}, "unset|kept"},
        {"a given environment",
         std::vector<std::string>{"PENDRA_WITHHELD_TEST=copied", "PENDRA_KEPT_TEST=given"},
         {},
         "unset|given"},
        {"an extra entry asks for it", std::nullopt, {"PENDRA_WITHHELD_TEST=asked"}, "asked|kept"},
    };
    for (const auto &c : cases) {
        ProcessStart start;
        start.argv = {"/bin/sh", "-c", print};
        start.environment = c.environment;
        start.extra_environment = c.extra;
        EXPECT_EQ(run(start).first, c.printed) << c.what;
    }
    // This process keeps it: the helpers that inherit its environment see it.
    EXPECT_STREQ(::getenv("PENDRA_WITHHELD_TEST"), "for-helpers");
    ::unsetenv("PENDRA_WITHHELD_TEST");
    ::unsetenv("PENDRA_KEPT_TEST");
}

} // namespace
void count_signal(int) {}

TEST(ProcessStart, SignalsStartAsExecLeavesThemAndTheCallerKeepsItsMask) {
    // The caller ignores one signal, catches another and blocks it, and ignores SIGPIPE as
    // the application does; the child's program sees what it would after a plain exec (caught
    // ones at their defaults, nothing blocked, SIGPIPE back at its default), all at their
    // defaults when asked, and the caller's own mask is as it was.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction catcher {};
    catcher.sa_handler = count_signal;
    struct sigaction saved_usr1 {}, saved_usr2 {}, saved_pipe {};
    ::sigaction(SIGUSR2, &ignore, &saved_usr2);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe);
    ::sigaction(SIGUSR1, &catcher, &saved_usr1);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    struct Case {
        bool defaults;
        std::string expected;
    };
    for (const auto &c : std::vector<Case>{
             {false, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000800\n"},
             {true, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
         }) {
        ProcessStart start;
        start.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
        start.search_path = true;
        start.default_signal_actions = c.defaults;
        auto [text, status] = run(start);
        EXPECT_EQ(text, c.expected) << "defaults " << c.defaults;
        EXPECT_EQ(status, 0);
    }

    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 0);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGUSR1, &saved_usr1, nullptr);
    ::sigaction(SIGUSR2, &saved_usr2, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);
}

} // namespace pendra
