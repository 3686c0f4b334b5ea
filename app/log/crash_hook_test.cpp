/*
 * Tests the crash hook in two ways. The allocation-free helpers crash_file_path and crash_message
 * are checked against paths::crash_file and against expected text. The death tests crash a forked
 * child by a failed expectation, an uncaught exception, a fatal signal, stack overflows on the
 * main thread and on runtime threads, and a HOME set only after install. The parent then reads the
 * application log and crash.log that the child left in the fixture's temporary folder. Each child
 * calls use_home, so both files land where the parent looks. The stderr regexes check the mirrored
 * crash line and, for fatal errors, the standard report the previous hook writes after it.
 */
#include "log/crash_hook.hpp"
#include "log/log_startup.hpp"
#include "log/test_files.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sys/mman.h>

#include "core/fatal.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "runtime/runtime.hpp"

// Outside the anonymous namespace, so the back-trace can name it.
constexpr int kExpectationLine = __LINE__ + 2;
// Called with 2, so the expectation fails and never returns; the std::abort after it keeps the
// [[noreturn]] promise when the value is 3 and the expectation holds.
[[noreturn]] void fail_an_expectation(int value) {
    // kExpectationLine points at this line, so the expected location is this file, that line and
    // any column, with the message "sessions=2".
    PENDRA_EXPECT(value == 3, "sessions=" + std::to_string(value));
    std::abort();
}

namespace pendra::app_log {
namespace {

using namespace testing;

// The environment that fake_getenv reads; reassigning it between cases changes what
// crash_file_path sees without touching the process environment.
std::map<std::string, std::string> fake_environment;

// Matches GetEnv and returns nullptr for absent names, as getenv does; the pointer stays valid
// only until fake_environment is reassigned.
const char* fake_getenv(const char* name) {
    auto it = fake_environment.find(name);
    return it == fake_environment.end() ? nullptr : it->second.c_str();
}

// Each case must give the same answer from both functions, including no HOME, a root HOME, an
// empty HOME, a trailing slash and a relative XDG_STATE_HOME.
TEST(CrashFilePath, FollowsTheLogLocationRules) {
    const std::map<std::string, std::string> cases[] = {
        {},
        {{"HOME", "/home/u"}},
        {{"HOME", "/"}},
        {{"HOME", ""}},
        {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/state/"}},
        {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "relative"}},
        {{"XDG_STATE_HOME", "/state"}},
    };
    for (const auto& c : cases) {
        fake_environment = c;
        // Reads through fake_getenv as well, so paths::crash_file and crash_file_path see the same
        // map.
        paths::Environment env{[](std::string_view name) -> std::optional<std::string> {
                                   const char* value = fake_getenv(std::string(name).c_str());
                                   return value ? std::optional<std::string>(value) : std::nullopt;
                               },
                               {}};
        auto expected = paths::crash_file(env);
        SCOPED_TRACE(expected ? expected->string() : "<none>");
        char buffer[256];
        std::size_t length = crash_file_path(&fake_getenv, buffer, sizeof buffer);
        if (expected)
            EXPECT_EQ(std::string(buffer, length), expected->string());
        else
            EXPECT_EQ(length, 0u);
    }
    // A 300-byte HOME yields a path longer than the 256-byte buffer, so the result must be 0
    // rather than a cut path.
    fake_environment = {{"HOME", std::string(300, 'h')}};
    char small[256];
    EXPECT_EQ(crash_file_path(&fake_getenv, small, sizeof small), 0u); // does not fit: none
}

TEST(CrashMessage, DescriptionThenLocation) {
    fatal::Failure with_message{"src/a.cpp", 10, 5, "", true, "boom"};
    fatal::Failure without_message{"src/a.cpp", 10, 5, "", false, ""};
    // With an empty file, the fourth field ("signal SIGBUS") serves as the location in both places
    // of the message.
    fatal::Failure signal{"", 0, 0, "signal SIGBUS", true, "bus error at address 0x10"};
    char buffer[256];
    auto message = [&](const fatal::Failure& failure) {
        return std::string(buffer, crash_message(failure, buffer, sizeof buffer));
    };
    EXPECT_EQ(message(with_message), "panicked at src/a.cpp:10:5:\nboom (src/a.cpp:10:5)");
    EXPECT_EQ(message(without_message), "panicked at src/a.cpp:10:5 (src/a.cpp:10:5)");
    EXPECT_EQ(message(signal),
              "panicked at signal SIGBUS:\nbus error at address 0x10 (signal SIGBUS)");
}

// Death tests: each crash happens in a forked child (the default "fast" style), which shares
// the fixture's temporary folder with the parent that then reads what the crash left.
class CrashHookDeathTest : public ::testing::Test {
  protected:
    // use_home points XDG_STATE_HOME at folder/state, which is why both files are expected under
    // state/pendra.
    TempFolder folder;
    fs::path log_file = folder.path / "state" / "pendra" / "pendra.log";
    fs::path crash_file = folder.path / "state" / "pendra" / "crash.log";

    // Points the child's environment at the temporary folder.
    void use_home() const {
        ::setenv("HOME", folder.path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder.path / "state").c_str(), 1);
    }
};

TEST_F(CrashHookDeathTest, FailedExpectationLeavesCrashLineAndBlock) {
    const std::string location =
        std::string(__FILE__) + ":" + std::to_string(kExpectationLine) + ":[0-9]+";
    // In the child, umask(0) makes the later 0600 checks depend only on the mode the code creates
    // the files with, and the info record is below the warn level, so it is never written.
    EXPECT_EXIT(
        {
            log::reset_for_tests(); // a logger of an earlier test must not stay in the way
            use_home();
            ::unsetenv("PENDRA_BACKTRACE");
            ::umask(0);
            start_logging(paths::Environment::process(), "0.6.2");
            log::warn("pendra::pty::reader", "before the crash");
            log::info("pendra::pty::reader", "not produced");
            fail_an_expectation(2);
        },
        ::testing::KilledBySignal(SIGABRT),
        // The mirrored crash line, then the standard report with its back-trace.
        "crash native\\.panic panicked at " + location + ": sessions=2 \\(" + location +
            "\\).*thread '.*' panicked at " + location + ":\nsessions=2\nstack backtrace:");

    // Exactly two lines: the warn record, forwarded by the library logger as dep.reader, and the
    // crash line.
    auto lines = lines_of(log_file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(without_time(lines[0]), "warn dep.reader before the crash");
    EXPECT_TRUE(std::regex_match(without_time(lines[1]),
                                 std::regex("crash native\\.panic panicked at " + location +
                                            ": sessions=2 \\(" + location + "\\)")))
        << lines[1];

    // The block starts with an empty line, then the header with the version given to
    // start_logging, the message and at least frame #0.
    std::string block = read_file(crash_file);
    EXPECT_TRUE(std::regex_search(
        block, std::regex("^\n--- panic at unix [0-9]+ \\(pendra 0\\.6\\.2\\) ---\n"
                          "panicked at " +
                          location +
                          ":\nsessions=2\n"
                          "  #0 .*\n")))
        << block;
    // The back-trace names the functions on the way down, demangled (the switch was set by
    // start-up).
    EXPECT_NE(block.find("(fail_an_expectation(int)+0x"), std::string::npos) << block;
    EXPECT_NE(block.find("(pendra::fatal::fail("), std::string::npos) << block;
    EXPECT_EQ(mode_of(crash_file), 0600u);
    EXPECT_EQ(mode_of(log_file), 0600u);
}

TEST_F(CrashHookDeathTest, UncaughtExceptionIsAFatalError) {
    // A std::thread whose function throws ends in std::terminate, which is recorded with
    // "std::terminate" as the location and "uncaught exception: " plus what() as the message.
    EXPECT_EXIT(
        {
            use_home();
            install_crash_hook(make_app_log(log_file), "0.6.2");
            // An exception that leaves a thread's function ends in std::terminate.
            std::thread([] { throw std::runtime_error("worker gave up"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT),
        "crash native\\.panic panicked at std::terminate: uncaught exception: worker gave up "
        "\\(std::terminate\\)");
    EXPECT_NE(read_file(crash_file)
                  .find("panicked at std::terminate:\nuncaught exception: "
                        "worker gave up\n"),
              std::string::npos);
    // Only the crash line: make_app_log and install_crash_hook alone write nothing else to the
    // log.
    EXPECT_EQ(lines_of(log_file).size(), 1u);
}

TEST_F(CrashHookDeathTest, FatalSignalsAreRecordedThenEndTheProcess) {
    // Writing to a PROT_NONE page raises SIGSEGV, whose message carries the faulting address in
    // hex.
    EXPECT_EXIT(
        {
            use_home();
            ::setenv("PENDRA_BACKTRACE", "1", 1);
            install_crash_hook(make_app_log(log_file), "0.6.2");
            void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV),
        "crash native\\.panic panicked at signal SIGSEGV: invalid memory access at address "
        "0x[0-9a-f]+ \\(signal SIGSEGV\\)");
    std::string block = read_file(crash_file);
    EXPECT_TRUE(std::regex_search(block, std::regex("---\npanicked at signal SIGSEGV:\ninvalid "
                                                    "memory access at address 0x[0-9a-f]+\n  #0 ")))
        << block;

    // An abort that no fatal error announced (a library gave up) is recorded as the signal.
    EXPECT_EXIT(
        {
            use_home();
            install_crash_hook(make_app_log(log_file), "0.6.2");
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "crash native\\.panic panicked at signal SIGABRT: abort \\(sent by process [0-9]+\\) "
        "\\(signal SIGABRT\\)");
    // Both children append to the same log file, one crash line each.
    EXPECT_EQ(lines_of(log_file).size(), 2u);
}

// Each call holds a 4096-byte volatile frame and adds frame[0] after the inner call returns, so
// the call is no tail call and the stack overflows into SIGSEGV.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == -1) return frame[0]; // never: keeps the recursion from being a loop
    return recurse(depth + 1) + frame[0];
}

TEST_F(CrashHookDeathTest, StackOverflowIsRecordedOnTheAlternateStack) {
    // The handler can only run on the alternate stack that install_crash_hook gave the calling
    // thread, since the thread's own stack is used up.
    EXPECT_EXIT(
        {
            use_home();
            install_crash_hook(make_app_log(log_file), "0.6.2");
            std::exit(recurse(0));
        },
        ::testing::KilledBySignal(SIGSEGV), "crash native\\.panic panicked at signal SIGSEGV");
    EXPECT_NE(read_file(crash_file).find("panicked at signal SIGSEGV"), std::string::npos);
}

// Regression: only the main and watchdog threads had an alternate signal stack, so a stack
// overflow in a command (a runtime worker) or a blocking task died without a crash line.
TEST_F(CrashHookDeathTest, StackOverflowOnRuntimeThreadsIsRecorded) {
    // Runs once with a worker thread and once with a blocking-pool thread; sleep(30) gives the
    // task time to crash, and reaching std::exit(0) would fail the exit expectation.
    for (bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking pool" : "worker");
        EXPECT_EXIT(
            {
                use_home();
                install_crash_hook(make_app_log(log_file), "0.6.2");
                runtime::Runtime runtime(runtime::Runtime::Options{.workers = 2});
                auto overflow = [] { std::exit(recurse(0)); };
                if (blocking) runtime.spawn_blocking(overflow);
                else runtime.spawn(overflow);
                ::sleep(30);
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "crash native\\.panic panicked at signal SIGSEGV");
    }
    // One crash line from each of the two children.
    EXPECT_EQ(lines_of(log_file).size(), 2u);
}

TEST_F(CrashHookDeathTest, CrashFileFollowsHomeAtTheTimeOfTheCrash) {
    // HOME is unset at install and set just before the failure, so crash.log can only land in the
    // folder if its path is worked out at crash time; make_app_log(std::nullopt) gives no log
    // file, and PENDRA_BACKTRACE=0 switches the back-trace off, hence the note in the standard
    // report.
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            ::setenv("PENDRA_BACKTRACE", "0", 1);
            install_crash_hook(make_app_log(std::nullopt), "0.6.2");
            use_home(); // set only after start-up
            PENDRA_FATAL("late home");
        },
        ::testing::KilledBySignal(SIGABRT), "note: run with `PENDRA_BACKTRACE=1`");
    std::string block = read_file(crash_file);
    EXPECT_TRUE(block.ends_with(":\nlate home\n")) << block; // no back-trace while switched off
    EXPECT_FALSE(fs::exists(log_file));
}

TEST_F(CrashHookDeathTest, WithoutACrashHookTheStandardReportStillRuns) {
    // No hook is installed here, so PENDRA_FATAL reaches the default hook, which still prints the
    // report and a back-trace.
    EXPECT_EXIT(
        {
            ::setenv("PENDRA_BACKTRACE", "1", 1);
            PENDRA_FATAL("plain");
        },
        ::testing::KilledBySignal(SIGABRT),
        "thread '.*' panicked at .*crash_hook_test\\.cpp:[0-9]+:[0-9]+:\nplain\nstack backtrace:\n "
        " #0 ");
}

} // namespace
} // namespace pendra::app_log
