// Spawn and kill run real programs.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "facilities/facilities.hpp"
#include "facilities/test_support.hpp"
#include "ipc/page_resources.hpp"

namespace pendra::facilities {
namespace {

using testing::RecordingChannel;
using ipc::Json;
using testing::ShellFixture;

// A shell facility whose scope names the given entry instead of the keep-awake.
struct ScopedShell : platform::Facility {
    // The real shell facility. handle passes it this wrapper's scope lists in place of the
    // caller's.
    std::shared_ptr<platform::Facility> inner = make_shell_facility();
    platform::ScopeLists scopes;
    std::string_view name() const override { return "shell"; }
    bool handle(std::string_view command, ipc::Invocation& inv, const platform::ScopeLists&) override {
        return inner->handle(command, inv, scopes);
    }
};

// value returns "" when a message has no "event" key, so such messages do not count as the end.
bool is_terminated(const Json& m) { return m.value("event", "") == "terminated"; }

// Whether a process still runs (a zombie nobody reaps has ended).
bool running(int pid) {
    // The state letter in /proc/<pid>/stat follows the last ')' and one space; for example, "1234
    // (sleep) S 1 ..." gives 'S'. A missing file leaves text empty, which counts as not running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    return !text.empty() && close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

TEST(ShellSpawn, OnlyTheKeepAwakeWithItsFixedArguments) {
    // Uses the facility's built-in scope. Each case below differs from caffeinate with exactly
    // "-dis" called from main, and each is refused.
    ShellFixture app({make_shell_facility()});
    ASSERT_TRUE(app.shell.create_window(testing::window_named("main")));
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"no arguments", {{"program", "caffeinate"}, {"args", Json::array()}},
         "program not allowed on the configured shell scope: caffeinate"},
        {"another argument", {{"program", "caffeinate"}, {"args", {"-d"}}},
         "program not allowed on the configured shell scope: caffeinate"},
        {"an extra argument", {{"program", "caffeinate"}, {"args", {"-dis", "-t", "1"}}},
         "program not allowed on the configured shell scope: caffeinate"},
        {"another program", {{"program", "sh"}, {"args", {"-c", "id"}}},
         "program not allowed on the configured shell scope: sh"},
        {"the program that runs in its place", {{"program", "/usr/bin/systemd-inhibit"}, {"args", {"-dis"}}},
         "program not allowed on the configured shell scope: /usr/bin/systemd-inhibit"},
        {"an environment of the page's choosing",
         {{"program", "caffeinate"}, {"args", {"-dis"}}, {"options", {{"env", {{"LD_PRELOAD", "/tmp/x.so"}}}}}},
         "the shell scope does not allow the option `env`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json args = c.args;
        // Every spawn needs an onEvent channel, so one is added to each case.
        args["onEvent"] = "__CHANNEL__:1";
        auto answer = app.call("plugin:shell|spawn", args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    // The same call from a window named "settings" is refused by the access list for that window.
    EXPECT_EQ(app.call("plugin:shell|spawn", {{"program", "caffeinate"}, {"args", {"-dis"}}, {"onEvent", "__CHANNEL__:1"}},
                       "settings")
                  .value,
              "Command plugin:shell|spawn not allowed by ACL");
    // stdin_write is refused for the main window too.
    EXPECT_EQ(app.call("plugin:shell|stdin_write", {{"pid", 1}, {"buffer", "x"}}).value,
              "Command plugin:shell|stdin_write not allowed by ACL");
}

class SpawnTest : public ::testing::Test {
  protected:
    SpawnTest() : scoped(std::make_shared<ScopedShell>()), app({scoped}) {
        EXPECT_TRUE(app.shell.create_window(testing::window_named("main")));
    }
    // The page asks for "worker -x"; what runs is the given command line.
    void scope(std::vector<std::string> command) {
        // The entry maps the page's "worker -x" to command.front(), with the rest of command as
        // the fixed arguments. The page's args must equal ["-x"] exactly.
        Json entry = {{"name", "worker"}, {"args", {"-x"}}, {"cmd", command.front()}};
        entry["cmdArgs"] = std::vector<std::string>(command.begin() + 1, command.end());
        // Replaces any earlier allow list, so each test sees only its own entry.
        scoped->scopes.allow = {entry};
    }
    testing::Answer spawn(std::uint64_t channel) {
        return app.call("plugin:shell|spawn", {{"program", "worker"},
                                               {"args", {"-x"}},
                                               {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
    }
    std::shared_ptr<ScopedShell> scoped;
    ShellFixture app;
};

TEST_F(SpawnTest, ReportsOutputThenTheEnd) {
    // stdout should arrive as one event per line without its line break ("one", "two"), stderr as
    // "warn". Exit code 3 should appear in the terminated payload.
    scope({"/bin/sh", "-c", "printf 'one\\ntwo'; echo warn >&2; exit 3"});
    auto spawned = spawn(1);
    ASSERT_TRUE(spawned.ok) << spawned.value;
    auto& events = *app.channels->channels.at(1);
    ASSERT_TRUE(events.wait_for(is_terminated));
    std::lock_guard guard(events.lock);
    std::vector<Json> out, err;
    for (const auto& m : events.messages) {
        if (m["event"] == "stdout") out.push_back(m["payload"]);
        if (m["event"] == "stderr") err.push_back(m["payload"]);
    }
    EXPECT_EQ(out, (std::vector<Json>{"one", "two"}));
    EXPECT_EQ(err, (std::vector<Json>{"warn"}));
    EXPECT_TRUE(is_terminated(events.messages.back()));
    EXPECT_EQ(events.messages.back()["payload"], (Json{{"code", 3}, {"signal", nullptr}}));
}

TEST_F(SpawnTest, KillEndsTheChildAndWhatItStarted) {
    // The child starts a grandchild and reports its pid, as systemd-inhibit starts its sleep.
    scope({"/bin/sh", "-c", "sleep 60 & echo $!; wait"});
    auto spawned = spawn(2);
    ASSERT_TRUE(spawned.ok) << spawned.value;
    auto& events = *app.channels->channels.at(2);
    // The first stdout line is the pid that echo $! printed for the background sleep.
    ASSERT_TRUE(events.wait_for([](const Json& m) { return m.value("event", "") == "stdout"; }));
    int grandchild = 0;
    {
        std::lock_guard guard(events.lock);
        grandchild = std::stoi(events.messages.front()["payload"].get<std::string>());
    }
    EXPECT_TRUE(running(grandchild));

    auto id = spawned.value.get<std::uint64_t>();
    // An id that spawn never returned is refused with its own message.
    EXPECT_EQ(app.call("plugin:shell|kill", {{"pid", id + 1000}}).value,
              "no process with id " + std::to_string(id + 1000) + " was started here");
    ASSERT_TRUE(app.call("plugin:shell|kill", {{"pid", id}}).ok);
    ASSERT_TRUE(events.wait_for(is_terminated));
    {
        std::lock_guard guard(events.lock);
        // A child ended by SIGTERM reports a null code and the signal number.
        EXPECT_EQ(events.messages.back()["payload"], (Json{{"code", nullptr}, {"signal", SIGTERM}}));
    }
    // Polls up to 100 × 20 ms, about 2 s, because the grandchild may end a little after the child.
    for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(grandchild));
    // Killing an ended child is not an error, and never reaches another process.
    EXPECT_TRUE(app.call("plugin:shell|kill", {{"pid", id}}).ok);
}

// Regression: a page that reloaded or closed left the programs it had started running.
TEST_F(SpawnTest, ProgramsEndWithThePageThatStartedThem) {
    scope({"/bin/sleep", "60"});
    auto& pages = ipc::PageResources::shared();
    // A spawn made with this page id registers a kill that runs when the page ends.
    auto page = pages.begin_page();
    auto spawned = app.call("plugin:shell|spawn", {{"program", "worker"}, {"args", {"-x"}}, {"onEvent", "__CHANNEL__:4"}},
                            "main", page);
    ASSERT_TRUE(spawned.ok) << spawned.value;
    auto& events = *app.channels->channels.at(4);
    // Ending the page runs that kill; the child then reports SIGTERM on its channel.
    pages.end_page(page);
    ASSERT_TRUE(events.wait_for(is_terminated));
    std::lock_guard guard(events.lock);
    EXPECT_EQ(events.messages.back()["payload"], (Json{{"code", nullptr}, {"signal", SIGTERM}}));
}

TEST_F(SpawnTest, AProgramThatCannotStart) {
    scope({"/nonexistent/keep-awake"});
    auto spawned = spawn(3);
    EXPECT_FALSE(spawned.ok);
    // The error carries the OS error text and its number.
    EXPECT_EQ(spawned.value, "failed to start /nonexistent/keep-awake: No such file or directory (os error 2)");
}

} // namespace
} // namespace pendra::facilities
