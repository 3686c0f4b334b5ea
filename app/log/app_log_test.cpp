/*
 * Exercises the application log against a real file in a temporary folder: checking of level and
 * source, the line format, cleaning and the character cap, the standard-error mirror, rotation,
 * the file mode, error texts, whole-line appends from several writers, and the tail reader. Each
 * AppLogTest gets its own folder and an AppLog for state/pendra/pendra.log inside it. Most checks
 * pass lines through without_time first, because the millisecond stamp differs on every run. The
 * two LogStartup tests cover the backtrace environment switch and the log location derived from
 * HOME.
 */
#include "log/app_log.hpp"
#include "log/log_startup.hpp"
#include "log/test_files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pendra::app_log {
namespace {

using namespace testing;

class AppLogTest : public ::testing::Test {
  protected:
    TempFolder folder;
    fs::path file = folder.path / "state" / "pendra" / "pendra.log";
    state::AppLog log = make_app_log(file);

    // The stored message of the only line, after "<time> <level> <source> ".
    std::string only_message() {
        auto lines = lines_of(file);
        EXPECT_EQ(lines.size(), 1u);
        if (lines.empty()) return {};
        auto text = without_time(lines[0]);
        // The message is what follows the second space after the time is removed. For "info t a b
        // c", the first space is at 4 and the second at 6, so substr(7) gives "a b c". Spaces
        // inside the message stay intact.
        return text.substr(text.find(' ', text.find(' ') + 1) + 1);
    }
};

// The cases run in order against one file, so the stored lines must be exactly the accepted cases
// in that order; a rejected entry that still wrote something would show up as an extra line.
TEST_F(AppLogTest, ChecksLevelBeforeSourceAndWritesNothingForRejects) {
    struct Case {
        std::string level;
        std::string source;
        std::string_view error; // empty: accepted
    };
    // A trailing space fails because levels are compared whole. Sixty-four source bytes pass and
    // sixty-five fail. "caf\xC3\xA9" fails because only ASCII letters, digits, '.', '-' and '_'
    // are allowed.
    const Case cases[] = {
        {"Info", "ui", kInvalidLevel},
        {"debug", "ui", kInvalidLevel},
        {"info ", "ui", kInvalidLevel},
        {"warn", "", kInvalidSource},
        {"Warn", "", kInvalidLevel}, // both wrong: the level is reported
        {"info", std::string(65, 'a'), kInvalidSource},
        {"info", "a b", kInvalidSource},
        {"info", "a/b", kInvalidSource},
        {"info", "caf\xC3\xA9", kInvalidSource},
        {"info", std::string(64, 'a'), ""},
        {"crash", "renderer.hang", ""},
        {"error", "dep.pool-2_x", ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level + "/" + c.source);
        auto written = write_log_line(log, c.level, c.source, "m");
        if (c.error.empty()) {
            EXPECT_TRUE(written.ok()) << written.error();
            expected.push_back(c.level + " " + c.source + " m");
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error(), c.error);
        }
    }
    std::vector<std::string> stored;
    for (const auto& line : lines_of(file)) stored.push_back(without_time(line));
    EXPECT_EQ(stored, expected);
}

TEST_F(AppLogTest, LineIsTimeLevelSourceMessage) {
    auto before = now_millis();
    ASSERT_TRUE(write_log_line(log, "info", "ui.shell", "hello world").ok());
    ASSERT_TRUE(write_log_line(log, "info", "ui.shell", "").ok());
    auto after = now_millis();
    std::string text = read_file(file);
    std::smatch match;
    // regex_match must cover the whole file, so any extra byte fails the test. The empty message
    // still keeps the space after the source.
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex("([0-9]+) info ui\\.shell hello world\n"
                                            "[0-9]+ info ui\\.shell \n")))
        << text;
    auto millis = std::stoull(match[1]);
    // Only the first line's stamp is checked; it must fall between the two clock readings taken
    // around the writes.
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
}

TEST_F(AppLogTest, CleansToOneLineAndCapsCharactersNotBytes) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string& part, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += part;
        return text;
    };
    struct Case {
        const char* name;
        std::string message;
        std::string stored;
    };
    // Each control character becomes one blank, so five control bytes give five blanks, and the
    // two-byte U+0085 gives one. 16,390 four-byte characters keep 16,384, which is 65,536 bytes
    // and fills kMaxCleanedBytes exactly. In the last case the first euro sign is character
    // 16,384, so it stays and the second is dropped.
    const Case cases[] = {
        {"line feed and tab", "a\nb\tc", "a b c"},
        {"only controls become as many blanks", "\r\n\x1b\x7f\x01", "     "},
        {"C1 control (U+0085)", "x\xC2\x85y", "x y"},
        {"non-ASCII text stays", "caf\xC3\xA9 \xE2\x82\xAC" + emoji,
         "caf\xC3\xA9 \xE2\x82\xAC" + emoji},
        {"ill-formed UTF-8 becomes U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"20,000 characters keep 16,384", std::string(20000, 'z'), std::string(16384, 'z')},
        {"four-byte characters keep 65,536 bytes", repeat(emoji, 16390), repeat(emoji, 16384)},
        {"the cap counts a wide character as one",
         std::string(16383, 'a') + "\xE2\x82\xAC\xE2\x82\xAC",
         std::string(16383, 'a') + "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed for each case so that only_message finds a single line.
        fs::remove(file);
        ASSERT_TRUE(write_log_line(log, "info", "t", c.message).ok());
        EXPECT_EQ(only_message(), c.stored);
    }
}

// The mirror comes before the path check, so an error-level line with no path still reaches
// standard error while the call fails with kNoLogPath. "Warn" is rejected by format_line before
// anything is mirrored.
TEST_F(AppLogTest, MirrorsWarnAndWorseToStandardErrorEvenWithoutPath) {
    state::AppLog no_path = make_app_log(std::nullopt);
    struct Case {
        const state::AppLog* log;
        const char* level;
        bool mirrored;
        std::string_view error;
    };
    const Case cases[] = {
        {&log, "info", false, ""},
        {&log, "warn", true, ""},
        {&log, "crash", true, ""},
        {&no_path, "error", true, kNoLogPath},
        {&no_path, "info", false, kNoLogPath},
        {&no_path, "Warn", false, kInvalidLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ::testing::internal::CaptureStderr();
        auto written = write_log_line(*c.log, c.level, "renderer.hang", "stuck");
        std::string mirrored = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(written.ok(), c.error.empty());
        if (!written.ok()) {
            EXPECT_EQ(written.error(), c.error);
        }
        if (c.mirrored) {
            EXPECT_TRUE(std::regex_match(mirrored, std::regex("[0-9]+ " + std::string(c.level) +
                                                              " renderer\\.hang stuck\n")))
                << mirrored;
        } else {
            EXPECT_EQ(mirrored, "");
        }
    }
}

TEST_F(AppLogTest, MovesAsideOnTheFirstWriteAtOneMebibyte) {
    struct Case {
        std::size_t size;
        bool moved;
    };
    // The two sizes sit on either side of kRotateBytes. The test is "at least", checked before
    // writing, so a file of exactly 1,048,576 bytes is moved and the new line starts a fresh file.
    for (auto c : {Case{1048575, false}, Case{1048576, true}}) {
        SCOPED_TRACE(c.size);
        fs::path rotated = file.string() + ".1";
        write_file(file, std::string(c.size, 'x'));
        // A ".1" file is put in place each time: the moved case shows it is replaced by the old
        // log, and the unmoved case shows it is left alone.
        write_file(rotated, "older generation\n");
        ASSERT_TRUE(write_log_line(log, "info", "t", "next").ok());
        if (c.moved) {
            EXPECT_EQ(fs::file_size(rotated), c.size); // the older one was replaced
            EXPECT_EQ(lines_of(file).size(), 1u);
            EXPECT_EQ(without_time(lines_of(file)[0]), "info t next");
        } else {
            EXPECT_EQ(read_file(rotated), "older generation\n");
            EXPECT_GT(fs::file_size(file), c.size);
            EXPECT_TRUE(read_file(file).ends_with(" info t next\n"));
        }
    }
}

TEST_F(AppLogTest, KeepsTheFileAt0600) {
    // With a zero umask, the open alone yields whatever mode it asks for. Setting 0644 afterwards
    // then shows that the writer's fchmod puts the file back to 0600.
    mode_t old_umask = ::umask(0); // so 0600 comes from the writer, not from the umask
    ASSERT_TRUE(write_log_line(log, "info", "t", "new").ok());
    EXPECT_EQ(mode_of(file), 0600u);
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_log_line(log, "info", "t", "again").ok());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(lines_of(file).size(), 2u);
    ::umask(old_umask);
}

TEST_F(AppLogTest, FailuresAreSystemErrorsAndLoseNothing) {
    // The folder is a file.
    write_file(folder.path / "blocker", "not a folder");
    // One path component is a regular file, so the open fails with something other than ENOENT. No
    // folder is attempted, and that error's text is returned.
    auto blocked = make_app_log(folder.path / "blocker" / "pendra.log");
    auto written = write_log_line(blocked, "info", "t", "m");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");

    // The rotated name is taken by a folder that cannot be deleted: the log stays as it was.
    write_file(file, std::string(kRotateBytes, 'x'));
    // Putting a non-empty folder at the rotated name makes the unlink fail with an error other
    // than ENOENT. The rotation stops before the rename, and the new line is never written, so the
    // file keeps its size.
    write_file(fs::path(file.string() + ".1") / "keep", "x");
    written = write_log_line(log, "info", "t", "m");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    EXPECT_EQ(fs::file_size(file), kRotateBytes);
}

// The threads write through the fixture's log. Each forked child makes its own AppLog, so across
// processes only the single O_APPEND write keeps lines apart. Every line is "info t " (7 bytes)
// plus 3,000 copies of its tag, so a split or interleaved write changes the length or mixes tags.
TEST_F(AppLogTest, WritersInThreadsAndProcessesNeverSplitALine) {
    constexpr int kLines = 40;
    // Long lines make a split write likely if writes were not whole.
    auto message = [](char tag) { return std::string(3000, tag); };
    auto write_many = [&](const state::AppLog& target, char tag) {
        for (int i = 0; i < kLines; ++i) (void)write_log_line(target, "info", "t", message(tag));
    };
    std::vector<std::thread> threads;
    for (char tag : {'a', 'b'}) threads.emplace_back(write_many, log, tag);
    std::vector<pid_t> children;
    for (char tag : {'c', 'd'}) {
        pid_t child = ::fork();
        if (child == 0) {
            write_many(make_app_log(file), tag); // a lock of its own: only O_APPEND keeps order
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (auto& thread : threads) thread.join();
    for (pid_t child : children) ::waitpid(child, nullptr, 0);

    std::map<char, int> counts;
    for (const auto& line : lines_of(file)) {
        auto text = without_time(line);
        ASSERT_EQ(text.size(), 7u + 3000u) << text.substr(0, 40);
        char tag = text.back();
        EXPECT_EQ(text, "info t " + message(tag));
        ++counts[tag];
    }
    // Each writer's 40 lines must all be present, so no write was lost.
    EXPECT_EQ(counts,
              (std::map<char, int>{{'a', kLines}, {'b', kLines}, {'c', kLines}, {'d', kLines}}));
}

TEST_F(AppLogTest, TailIsTheLastBytesWithCutCharactersReplaced) {
    EXPECT_EQ(read_log_tail(make_app_log(std::nullopt)).value(), "");
    EXPECT_EQ(read_log_tail(log).value(), ""); // no file yet

    write_file(file, "short\n");
    EXPECT_EQ(read_log_tail(log).value(), "short\n");

    // A file of exactly kTailBytes that ends in a whole three-byte character comes back unchanged.
    std::string exact(kTailBytes - 3, 'e');
    exact += "\xE2\x82\xAC";
    write_file(file, exact);
    EXPECT_EQ(read_log_tail(log).value(), exact);

    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string character;
        std::size_t kept_bytes; // of the character, at the start of the tail
        std::string replaced;
    };
    const Case cases[] = {
        {"euro sign cut after its first byte", "\xE2\x82\xAC", 2, r + r},
        {"emoji cut after three bytes", "\xF0\x9F\x98\x80", 1, r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is 1,000 bytes of 'a', then the character, then kTailBytes minus kept_bytes.
        // The tail therefore starts kept_bytes before the end of the character: two stray bytes of
        // the euro sign give two U+FFFD, and the emoji's one stray byte gives one.
        std::string rest(kTailBytes - c.kept_bytes, 'b');
        write_file(file, std::string(1000, 'a') + c.character + rest);
        auto tail = read_log_tail(log);
        ASSERT_TRUE(tail.ok());
        EXPECT_EQ(tail.value(), c.replaced + rest);
    }

    fs::remove(file);
    // With a folder at the log path there is no ENOENT to turn into an empty tail, so the system
    // error's text is returned.
    fs::create_directories(file);
    auto failed = read_log_tail(log);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
}

TEST_F(AppLogTest, PathAsTextOrNone) {
    EXPECT_EQ(log_path_text(log), file.string());
    EXPECT_EQ(log_path_text(make_app_log(std::nullopt)), std::nullopt);
    // Ill-formed bytes in the path are shown as U+FFFD, in the same way as log text.
    EXPECT_EQ(log_path_text(make_app_log(fs::path("/logs/\xFFx/pendra.log"))),
              "/logs/\xEF\xBF\xBDx/pendra.log");
}

TEST(LogStartup, BacktraceSwitchIsSetOnlyWhenUnset) {
    // The variable is saved and restored so that later tests see the environment as it was. The
    // cases show that any value already set, even an empty one, is kept.
    const char* saved = std::getenv("PENDRA_BACKTRACE");
    std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    for (const auto& c :
         {Case{std::nullopt, "1"}, Case{"0", "0"}, Case{"", ""}, Case{"full", "full"}}) {
        SCOPED_TRACE(c.before.value_or("<unset>"));
        if (c.before)
            ::setenv("PENDRA_BACKTRACE", c.before->c_str(), 1);
        else
            ::unsetenv("PENDRA_BACKTRACE");
        enable_backtrace_switch();
        const char* value = std::getenv("PENDRA_BACKTRACE");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), c.after);
    }
    if (original)
        ::setenv("PENDRA_BACKTRACE", original->c_str(), 1);
    else
        ::unsetenv("PENDRA_BACKTRACE");
}

TEST(LogStartup, LogLocationNeedsHome) {
    auto env = [](std::map<std::string, std::string> values) {
        // Variables come from the map; the second function always offers a home directory.
        return paths::Environment{[values](std::string_view name) -> std::optional<std::string> {
                                      auto it = values.find(std::string(name));
                                      if (it == values.end()) return std::nullopt;
                                      return it->second;
                                  },
                                  [] { return std::optional<std::string>("/from/passwd"); }};
    };
    // The offered home directory is not used: without HOME there is no log location. With HOME and
    // no XDG_STATE_HOME, the log goes under .local/state.
    EXPECT_EQ(log_location(env({})), std::nullopt);
    EXPECT_EQ(log_location(env({{"HOME", "/home/u"}})),
              fs::path("/home/u/.local/state/pendra/pendra.log"));
}

} // namespace
} // namespace pendra::app_log
