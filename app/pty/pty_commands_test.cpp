/*
 * Exercises the six terminal command rows through the IPC dispatcher, the way the shell calls
 * them. Commands builds the command table, registers AppState and runs calls on a worker runtime.
 * It binds every channel to one recording sender, whose output the live tests search. PtyCommands
 * checks the table's row descriptions and the answers for unknown sessions and malformed
 * arguments, without starting a terminal. LiveCommands starts real shells in a temporary home and
 * drives prompt marks, the working folder, resizing and closing through the rows. It also checks
 * that thousands of concurrently dispatched one-byte writes reach the program in order.
 */
#include "commands/pty_commands.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ipc/dispatcher.hpp"
#include "ipc/test_support.hpp"
#include "pty/live_test_support.hpp"
#include "runtime/runtime.hpp"

namespace pendra::commands {
namespace {
namespace fs = std::filesystem;
using ipc::Json;
using ipc::testing::Answer;

// The channel number is ignored: every bound channel is the same recorder, so all output of a test
// lands in one place.
struct SenderBinder : ipc::ChannelBinder {
    std::shared_ptr<pty::testing::RecordingSender> sender =
        std::make_shared<pty::testing::RecordingSender>();
    Result<std::shared_ptr<ipc::ChannelSender>> bind(std::uint64_t) override {
        return std::shared_ptr<ipc::ChannelSender>(sender);
    }
};

// dispatcher_ refers to table_ and states_ and spawns on workers_. The member order makes all
// three exist before it.
class Commands {
  protected:
    explicit Commands(std::shared_ptr<const pty::ServiceContext> context) {
        states_.manage(app_);
        table_.add(create_pty_row(context));
        table_.add(write_pty_row(context));
        table_.add(resize_pty_row());
        table_.add(close_pty_row());
        table_.add(update_session_cwd_row());
        table_.add(get_session_cwd_row());
    }

    // Dispatches a call as the shell does and waits for its answer.
    Answer call(std::string name, Json payload) {
        auto answer = dispatch(std::move(name), std::move(payload));
        ipc::testing::wait_for_answer(answer);
        return *answer;
    }
    // Returns without waiting, so a test can have many calls in flight before collecting their
    // answers.
    std::shared_ptr<Answer> dispatch(std::string name, Json payload) {
        auto answer = std::make_shared<Answer>();
        auto invocation = ipc::testing::make_invocation(std::move(name), std::move(payload), answer,
                                                        {"main", "main"}, binder_);
        EXPECT_TRUE(dispatcher_.dispatch(invocation));
        return answer;
    }

    std::shared_ptr<state::AppState> app_ = std::make_shared<state::AppState>();
    ipc::StateRegistry states_;
    ipc::CommandTable table_;
    runtime::Runtime workers_{runtime::Runtime::Options{8}};
    ipc::Dispatcher dispatcher_{table_, states_,
                                [this](std::function<void()> task) { workers_.spawn(task); }};
    std::shared_ptr<SenderBinder> binder_ = std::make_shared<SenderBinder>();
};

class PtyCommands : public Commands, public ::testing::Test {
  protected:
    PtyCommands() : Commands(std::make_shared<pty::ServiceContext>()) {}
};

TEST_F(PtyCommands, RowsMatchTheCommandTable) {
    // Every argument row is plain data from the page (fromShell false). Only the AppState entry is
    // filled by the shell.
    auto arg = [](const char *key, const char *type, bool optional = false) {
        return Json{{"key", key}, {"type", type}, {"optional", optional}, {"fromShell", false}};
    };
    const Json app = {
        {"key", "AppState"}, {"type", "state"}, {"optional", false}, {"fromShell", true}};
    const Json expected = {
        {{"name", "create_pty"},
         {"kind", "async"},
         {"result", "text"},
         {"args",
          {arg("rows", "uint16"), arg("cols", "uint16"), arg("pixelWidth", "uint16"),
           arg("pixelHeight", "uint16"), arg("cwd", "text", true),
           arg("commandDurationThreshold", "float64", true), arg("channel", "channel"), app}}},
        {{"name", "write_pty"},
         {"kind", "sync"},
         {"result", "null"},
         {"args", {arg("sessionId", "text"), arg("data", "bytes"), app}}},
        {{"name", "resize_pty"},
         {"kind", "async"},
         {"result", "null"},
         {"args",
          {arg("sessionId", "text"), arg("rows", "uint16"), arg("cols", "uint16"),
           arg("pixelWidth", "uint16"), arg("pixelHeight", "uint16"), app}}},
        {{"name", "close_pty"},
         {"kind", "async"},
         {"result", "null"},
         {"args", {arg("sessionId", "text"), app}}},
        {{"name", "update_session_cwd"},
         {"kind", "async"},
         {"result", "null"},
         {"args", {arg("sessionId", "text"), arg("cwd", "text"), app}}},
        {{"name", "get_session_cwd"},
         {"kind", "async"},
         {"result", "text | null"},
         {"args", {arg("sessionId", "text"), app}}},
    };
    // Compared as plain JSON: the order of keys inside a row does not matter here.
    EXPECT_EQ(nlohmann::json::parse(table_.dump().dump()), nlohmann::json::parse(expected.dump()));
}

TEST_F(PtyCommands, UnknownSessionsAndBadArguments) {
    struct Case {
        const char *command;
        Json payload;
        bool ok;
        Json value;
    };
    const Json size = {{"rows", 24}, {"cols", 80}, {"pixelWidth", 0}, {"pixelHeight", 0}};
    Json resize = size;
    resize["sessionId"] = "nope";
    // close, update and get on an unknown session succeed with null, while write and resize fail.
    // Argument errors name the key, e.g. 70000 exceeds the uint16 maximum of 65535. In the last
    // case the size keys are present and cwd and the threshold are optional, so the missing key
    // reported is channel.
    const Case cases[] = {
        {"write_pty", {{"sessionId", "nope"}, {"data", {1}}}, false, "Session not found: nope"},
        {"resize_pty", resize, false, "Session not found: nope"},
        {"close_pty", {{"sessionId", "nope"}}, true, nullptr},
        {"update_session_cwd", {{"sessionId", "nope"}, {"cwd", "/x"}}, true, nullptr},
        {"get_session_cwd", {{"sessionId", "nope"}}, true, nullptr},
        {"write_pty",
         {{"sessionId", "nope"}, {"data", "hi"}},
         false,
         "invalid args `data` for command `write_pty`: invalid type: string \"hi\", expected a "
         "sequence"},
        {"write_pty",
         {{"data", {1}}},
         false,
         "invalid args `sessionId` for command `write_pty`: command write_pty missing required key "
         "sessionId"},
        {"create_pty",
         {{"rows", 70000}},
         false,
         "invalid args `rows` for command `create_pty`: invalid value: integer `70000`, expected "
         "u16"},
        {"create_pty", size, false,
         "invalid args `channel` for command `create_pty`: command create_pty missing required key "
         "channel"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
        auto answer = call(c.command, c.payload);
        // Each call must be answered exactly once, whatever its outcome.
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

// Made before the rows, whose context names the home.
struct TemporaryHome {
    pty::testing::TempFolder home_;
};

// TemporaryHome comes first among the bases, so home_ exists when make_context runs in the
// Commands initializer. It is removed only after the Commands part is gone.
class LiveCommands : public TemporaryHome, public Commands, public ::testing::Test {
  protected:
    LiveCommands() : Commands(make_context()) {}

    std::shared_ptr<const pty::ServiceContext> make_context() {
        auto context = std::make_shared<pty::ServiceContext>();
        auto host = pty::testing::test_host(home_.path(),
                                            pty::testing::find_program("bash").value_or("/bin/sh"));
        // Each call of host returns a copy of the one host built here.
        context->host = [host] { return host; };
        return context;
    }

    void TearDown() override {
        // Answers are ignored: a session the test already closed answers null anyway, as the
        // unknown-session cases show.
        for (const auto &id : ids_) (void)call("close_pty", {{"sessionId", id}});
    }

    // On failure the test is marked failed and an empty id is returned without being recorded.
    std::string create(Json cwd) {
        Json payload = {{"rows", 24},
                        {"cols", 80},
                        {"pixelWidth", 640},
                        {"pixelHeight", 480},
                        {"cwd", cwd},
                        {"commandDurationThreshold", nullptr},
                        {"channel", "__CHANNEL__:7"}};
        auto answer = call("create_pty", payload);
        EXPECT_TRUE(answer.ok) << answer.value;
        if (!answer.ok) return {};
        ids_.push_back(answer.value.get<std::string>());
        return ids_.back();
    }

    void type(const std::string &id, std::string_view text) {
        auto answer = call("write_pty", {{"sessionId", id}, {"data", Json::array()}});
        Json bytes = Json::array();
        // Iterating as unsigned char keeps bytes of 0x80 and above as 128 to 255 rather than as
        // negative numbers.
        for (unsigned char c : text) bytes.push_back(c);
        answer = call("write_pty", {{"sessionId", id}, {"data", bytes}});
        ASSERT_TRUE(answer.ok) << answer.value;
    }

    std::vector<std::string> ids_;
};

TEST_F(LiveCommands, SessionLifeThroughTheRows) {
    fs::create_directory(home_.path() / "work");
    std::string id = create((home_.path() / "work").string());
    // The id must be a version-4 UUID in lowercase hexadecimal.
    ASSERT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    auto &sender = *binder_->sender;
    // OSC 133;A marks a prompt start, so the shell is ready for input once it appears.
    ASSERT_TRUE(sender.wait_for("\x1b]133;A\x07")) << sender.output();

    // Waits search only output after this offset, so earlier prompts and echoes cannot satisfy
    // them.
    std::size_t from = sender.output().size();
    type(id, "pwd\r");
    // The terminal turns the newline that pwd prints into \r\n.
    EXPECT_TRUE(sender.wait_for((home_.path() / "work").string() + "\r\n", from));

    // The session's cwd is the stored value: "/elsewhere" does not exist, yet it comes back
    // exactly as set.
    EXPECT_EQ(call("get_session_cwd", {{"sessionId", id}}).value, (home_.path() / "work").string());
    EXPECT_TRUE(call("update_session_cwd", {{"sessionId", id}, {"cwd", "/elsewhere"}}).ok);
    EXPECT_EQ(call("get_session_cwd", {{"sessionId", id}}).value, "/elsewhere");

    Json resize = {
        {"sessionId", id}, {"rows", 40}, {"cols", 120}, {"pixelWidth", 0}, {"pixelHeight", 0}};
    EXPECT_TRUE(call("resize_pty", resize).ok);
    from = sender.output().size();
    // stty size prints rows then columns, so "40 120" shows the new size reached the terminal.
    type(id, "stty size\r");
    EXPECT_TRUE(sender.wait_for("40 120", from));

    EXPECT_EQ(call("close_pty", {{"sessionId", id}}).value, nullptr);
    // After close the session is gone: get answers null and write fails with not found.
    EXPECT_EQ(call("get_session_cwd", {{"sessionId", id}}).value, nullptr);
    EXPECT_EQ(call("write_pty", {{"sessionId", id}, {"data", {13}}}).value,
              "Session not found: " + id);
}

TEST_F(LiveCommands, ABurstOfSingleByteWritesArrivesInOrder) {
    // Regression: every write ran as its own task on the worker pool, so keys could overtake
    // each other on the way to the terminal.
    std::string id = create(nullptr);
    auto &sender = *binder_->sender;
    ASSERT_TRUE(sender.wait_for("\x1b]133;A\x07"));
    std::size_t from = sender.output().size();
    // The empty quotes keep CATDONE out of the echoed command line, so only the echo's output
    // matches the later wait.
    type(id, "cat > \"$HOME/order.txt\"; echo CAT''DONE\r");
    // Bytes go to cat once it is the terminal's foreground process.
    ASSERT_TRUE(sender.wait_for("\x1b]133;C\x07", from));
    // tcgetpgrp on the controller gives the terminal's foreground process group. Its /proc comm
    // name is polled until it reads cat. The session map is read under its mutex.
    int master = -1;
    {
        std::lock_guard guard(app_->sessions->mutex);
        master = app_->sessions->value.at(id)->master->fd();
    }
    auto deadline = std::chrono::steady_clock::now() + pty::testing::kDeadline;
    std::string front;
    while (front != "cat" && std::chrono::steady_clock::now() < deadline) {
        std::ifstream comm("/proc/" + std::to_string(::tcgetpgrp(master)) + "/comm");
        std::getline(comm, front);
        if (front != "cat") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(front, "cat");

    std::string expected;
    // 2000 lines of four digits and a newline are 5 bytes each, 10,000 in all. text has room for
    // the 5 bytes and the terminating null.
    for (int line = 0; line < 2000; ++line) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d\n", line);
        expected += text;
    }
    ASSERT_EQ(expected.size(), 10'000u);
    std::vector<std::shared_ptr<Answer>> answers;
    // Each byte is its own call, dispatched without waiting, so the calls run as concurrent tasks.
    // Only the session's write ordering keeps the file in sequence.
    for (unsigned char c : expected) {
        answers.push_back(dispatch("write_pty", {{"sessionId", id}, {"data", {c}}}));
    }
    for (const auto &answer : answers) {
        ipc::testing::wait_for_answer(answer);
        ASSERT_TRUE(answer->ok) << answer->value;
    }
    // Ctrl-D at the start of a line, after the final newline, gives cat end of file. cat then
    // exits and the echo runs.
    type(id, "\x04");
    ASSERT_TRUE(sender.wait_for("CATDONE", from)) << sender.output().substr(from, 2000);
    std::ifstream file(home_.path() / "order.txt");
    std::string written((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(written, expected);
}

} // namespace
} // namespace pendra::commands
