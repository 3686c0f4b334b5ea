/*
 * Tests the application-log and heartbeat commands by running their command rows against a state
 * registry that holds an AppLog writing to a temporary file and a fresh Watchdog. Each call builds
 * an invocation for a chosen window label, points it at a registry, runs the row and copies out
 * the answer it collected. The checks cover the answer values, the argument errors for malformed
 * payloads, and the exact lines that reach the log file.
 */
#include "commands/log_commands.hpp"
#include "ipc/state_registry.hpp"
#include "ipc/test_support.hpp"
#include "log/log_startup.hpp"
#include "log/test_files.hpp"

#include <gtest/gtest.h>

#include "config/context.hpp"

namespace pendra::commands {
namespace {

using app_log::testing::lines_of;
using app_log::testing::TempFolder;
using app_log::testing::without_time;
using ipc::Json;

// Each test gets its own temporary folder, so the log file starts absent. Its parent "pendra"
// folder is not created here.
class LogCommandsTest : public ::testing::Test {
  protected:
    TempFolder folder;
    std::filesystem::path file = folder.path / "pendra" / "pendra.log";
    ipc::StateRegistry states;

    // The AppLog and the Watchdog must both be registered before any row runs, since the rows look
    // their states up in the registry.
    void SetUp() override {
        states.manage(std::make_shared<state::AppLog>(app_log::make_app_log(file)));
        states.manage(std::make_shared<state::Watchdog>());
    }

    // The invocation lives only inside the inner block, so it is destroyed before the shared
    // answer is copied out. The window label is passed twice, in both places make_invocation takes
    // it.
    ipc::testing::Answer call(const ipc::CommandRow& row, Json payload,
                              const ipc::StateRegistry& registry, std::string window = "main") {
        auto answer = std::make_shared<ipc::testing::Answer>();
        {
            auto invocation = ipc::testing::make_invocation(std::string(row.name), payload, answer,
                                                            {window, window});
            invocation.set_states(&registry);
            row.run(invocation);
        }
        return *answer;
    }
    // Runs against the fixture's own registry.
    ipc::testing::Answer call(const ipc::CommandRow& row, Json payload) {
        return call(row, std::move(payload), states);
    }
};

// A row's answer is null on success and an error string otherwise. Only a valid level, a source
// without blanks and a present message produce a log line.
TEST_F(LogCommandsTest, WriteAnswersNullOrTheLogsError) {
    auto row = application_log_write_row();
    EXPECT_EQ(row.kind, ipc::Kind::sync);
    struct Case {
        const char* name;
        Json payload;
        bool ok;
        Json answer;
    };
    const Case cases[] = {
        {"written",
         {{"level", "warn"}, {"source", "ui.terminal"}, {"message", "webgl\nlost"}},
         true,
         nullptr},
        {"bad level",
         {{"level", "fatal"}, {"source", "ui"}, {"message", "x"}},
         false,
         "Invalid application log level."},
        {"bad source",
         {{"level", "info"}, {"source", "ui shell"}, {"message", "x"}},
         false,
         "Invalid application log source."},
        {"missing message",
         {{"level", "info"}, {"source", "ui"}},
         false,
         "invalid args `message` for command `application_log_write`: command "
         "application_log_write missing required key message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr(); // the warn line is mirrored
        auto answer = call(row, c.payload);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.answer);
    }
    // Only the "written" case reaches the file: each rejected payload writes nothing. The embedded
    // newline in the message comes out as a blank, so the line stays single.
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(without_time(lines[0]), "warn ui.terminal webgl lost");
}

// A second registry holds an AppLog with no path, standing for a run without HOME.
TEST_F(LogCommandsTest, PathAndTail) {
    ipc::StateRegistry without_home;
    without_home.manage(std::make_shared<state::AppLog>(app_log::make_app_log(std::nullopt)));

    EXPECT_EQ(call(application_log_path_row(), Json::object()).value, file.string());
    // Without a path, the path command answers null rather than an empty string.
    EXPECT_EQ(call(application_log_path_row(), Json::object(), without_home).value, nullptr);

    // Before anything is written, the tail is empty both when the file does not exist yet and when
    // there is no path at all.
    EXPECT_EQ(call(application_log_tail_row(), Json::object()).value, "");
    EXPECT_EQ(call(application_log_tail_row(), Json::object(), without_home).value, "");
    ASSERT_TRUE(call(application_log_write_row(),
                     {{"level", "info"}, {"source", "ui"}, {"message", "hello"}})
                    .ok);
    auto tail = call(application_log_tail_row(), Json::object()).value.get<std::string>();
    // The tail keeps the trailing newline of the last line, and the time stamp comes before " info
    // ui hello".
    EXPECT_TRUE(tail.ends_with(" info ui hello\n")) << tail;
}

TEST_F(LogCommandsTest, HeartbeatRecordsTheCallingWindow) {
    auto row = application_heartbeat_row();
    // A null hidden value is accepted and read as not hidden, and the heartbeat answers null.
    auto first = call(row, {{"breadcrumbs", {"boot"}}, {"hidden", nullptr}}, states, "main-3");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.value, nullptr);
    // The second heartbeat sends no breadcrumbs, so the stored list stays {"boot"}, and it logs
    // nothing more.
    EXPECT_TRUE(call(row, Json::object(), states, "main-3").ok);

    // The table is keyed by the calling window's label, which comes from the invocation and not
    // from the payload.
    auto& table = states.get<state::Watchdog>()->heartbeats->value;
    ASSERT_EQ(table.count("main-3"), 1u);
    EXPECT_EQ(table["main-3"].breadcrumbs, std::deque<std::string>{"boot"});
    EXPECT_FALSE(table["main-3"].hidden);

    auto lines = lines_of(file);
    // Only the first heartbeat logs "renderer.ready"; the product version from config is part of
    // the message.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(without_time(lines[0]), "info renderer.ready [main-3] renderer live (pendra " +
                                          std::string(config::product_version()) + ")");

    // Breadcrumbs given as a string instead of an array fail argument parsing, and nothing is
    // recorded.
    auto wrong = call(row, {{"breadcrumbs", "boot"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value, "invalid args `breadcrumbs` for command `application_heartbeat`: "
                           "invalid type: string \"boot\", expected a sequence");
}

} // namespace
} // namespace pendra::commands
