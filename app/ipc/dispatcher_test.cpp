/*
 * Tests table lookup and each dispatcher path through a fake answerer. A sync row answers before
 * dispatch returns, an async row hands a task to the spawner, and ordered rows keep dispatch order
 * on a shared queue. An unknown name stays unanswered, and a thrown exception becomes an error
 * answer plus a log line. Answer counts check the exactly-once rule, including the self-rejection
 * of a dropped invocation.
 */
#include "ipc/dispatcher.hpp"
#include "ipc/test_support.hpp"
#include "ipc/blocking_command.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/log.hpp"

namespace pendra::ipc {
namespace {

using testing::Answer;
using testing::make_invocation;

// State reached through the registry; the sync row's body increments it, so its first answer is 1.
struct Counter {
    int value = 0;
};

// Two rows, an async one with a text argument and a sync one that reads Counter state, reused by
// several tests.
CommandTable small_table() {
    CommandTable table;
    table.add(command("write_pty", Kind::async, "null",
                      [](std::string id) -> Result<Json> { return Json("wrote " + id); },
                      text("sessionId")));
    table.add(command("dev_preview_capabilities", Kind::sync, "record",
                      [](std::reference_wrapper<Counter> counter) -> Result<Json> {
                          return Json(++counter.get().value);
                      },
                      state<Counter>("Counter")));
    return table;
}

TEST(Dispatcher, LookupIsExact) {
    auto table = small_table();
    for (const char* name : {"write_pty", "dev_preview_capabilities"}) {
        EXPECT_NE(table.find(name), nullptr) << name;
    }
    // These are near misses: a case change, a trailing space, a prefix, the empty name, one extra
    // byte, and a name over kMaxName that find rejects by length alone.
    for (const char* name : {"Write_pty", "write_pty ", "write_pt", "", "write_ptyy",
                             "a_name_much_longer_than_any_command_in_the_table_at_all"}) {
        EXPECT_EQ(table.find(name), nullptr) << name;
    }
}

TEST(Dispatcher, SyncRunsInlineAsyncOnTheSpawner) {
    auto table = small_table();
    StateRegistry states;
    states.manage(std::make_shared<Counter>());
    std::vector<std::function<void()>> spawned;
    // The spawner only stores tasks, so the test decides when async work runs and can check that
    // nothing answered before then.
    Dispatcher dispatcher(table, states, [&](std::function<void()> task) { spawned.push_back(task); });

    auto sync_answer = std::make_shared<Answer>();
    auto sync_call = make_invocation("dev_preview_capabilities", Json::object(), sync_answer);
    EXPECT_TRUE(dispatcher.dispatch(sync_call));
    EXPECT_EQ(sync_answer->count, 1); // answered before dispatch returned
    EXPECT_EQ(sync_answer->value, 1);

    auto async_answer = std::make_shared<Answer>();
    {
        auto async_call = make_invocation("write_pty", Json{{"sessionId", "s1"}}, async_answer);
        EXPECT_TRUE(dispatcher.dispatch(async_call));
    } // the moved-from invocation must not answer
    // Dispatch moved the invocation into the task, so destroying async_call at the brace gave no
    // self-rejection, and the count stays 0 until the task runs.
    EXPECT_EQ(async_answer->count, 0);
    ASSERT_EQ(spawned.size(), 1u);
    spawned[0]();
    EXPECT_EQ(async_answer->count, 1);
    EXPECT_EQ(async_answer->value, "wrote s1");
}

// Calls of rows that share an ordered queue run in the order they were dispatched, across both
// rows and whatever each call costs, though the shared workers are free to run them at once.
TEST(Dispatcher, RowsOnOneQueueRunInDispatchOrder) {
    // With four workers, calls could overlap, so the order check only passes because the queue
    // runs them one at a time.
    runtime::Runtime runtime(runtime::Runtime::Options{.workers = 4});
    auto queue = std::make_shared<runtime::OrderedQueue>(runtime);
    std::mutex lock;
    std::vector<std::string> ran;
    auto record = [&](const char *row) {
        return [&, row](std::uint64_t n) -> Result<Json> {
            // Every seventh call sleeps, so a call that overtook a slower earlier one would show
            // up out of place in ran.
            if (n % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            std::lock_guard guard(lock);
            ran.push_back(row + std::to_string(n));
            return Json(nullptr);
        };
    };
    CommandTable table;
    table.add(ordered_blocking_command("dev_preview_inject_key", "null", queue, record("key "),
                                       u64("n")));
    table.add(ordered_blocking_command("dev_preview_inject_pointer", "null", queue,
                                       record("pointer "), u64("n")));
    StateRegistry states;
    Dispatcher dispatcher(table, states,
                          [&](std::function<void()> task) { runtime.spawn(std::move(task)); });

    std::vector<std::string> sent;
    std::vector<std::shared_ptr<Answer>> answers;
    for (std::uint64_t n = 0; n < 400; ++n) {
        // n % 3 == 0 picks the pointer row: n = 0, 3 and 6 go to pointer and the rest go to key,
        // interleaving both rows on one queue.
        const char *name = n % 3 == 0 ? "dev_preview_inject_pointer" : "dev_preview_inject_key";
        sent.push_back((n % 3 == 0 ? "pointer " : "key ") + std::to_string(n));
        answers.push_back(std::make_shared<Answer>());
        auto call = make_invocation(name, Json{{"n", n}}, answers.back());
        ASSERT_TRUE(dispatcher.dispatch(call));
    }
    for (auto &answer : answers)
        testing::wait_for_answer(answer);
    std::lock_guard guard(lock);
    EXPECT_EQ(ran, sent);
}

TEST(Dispatcher, UnknownNameIsLeftToTheShell) {
    auto table = small_table();
    StateRegistry states;
    Dispatcher dispatcher(table, states, [](std::function<void()> task) { task(); });
    auto answer = std::make_shared<Answer>();
    {
        auto call = make_invocation("write_pty ", Json::object(), answer);
        EXPECT_FALSE(dispatcher.dispatch(call));
        EXPECT_EQ(answer->count, 0);
        // This is the shell's part: it rejects with command_not_found, and the invocation's
        // destructor then finds it already answered.
        call.reject(command_not_found(call.name()));
    }
    EXPECT_EQ(answer->count, 1);
    // The name's trailing space survives into the message, hence the two spaces.
    EXPECT_EQ(answer->value, "Command write_pty  not found");
}

TEST(Dispatcher, EveryInvocationIsAnsweredOnce) {
    // A body that drops its invocation still settles the page's promise.
    auto answer = std::make_shared<Answer>();
    {
        auto call = make_invocation("write_pty", Json::object(), answer);
        // Only the first call settles; the second resolve and the reject find no answerer and
        // return.
        call.resolve(1);
        call.resolve(2);
        call.reject("late");
    }
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->value, 1);

    auto dropped = std::make_shared<Answer>();
    { auto call = make_invocation("write_pty", Json::object(), dropped); }
    // A call dropped without any answer rejects itself from its destructor, with the name in the
    // text.
    EXPECT_EQ(dropped->count, 1);
    EXPECT_FALSE(dropped->ok);
    EXPECT_EQ(dropped->value, "write_pty: the command ended without an answer");
}

// A name with a NUL is compared whole: it is not the command before the NUL.
TEST(Dispatcher, NamesAreWholeStrings) {
    auto table = small_table();
    // Both names are longer than write_pty, so the length bucket alone rules them out.
    EXPECT_EQ(table.find(std::string("write_pty\0", 10)), nullptr);
    EXPECT_EQ(table.find(std::string("write_pty\0x", 11)), nullptr);
    // A 1048576-byte name keeps 200 of its w's in the message, followed by the expected suffix
    // with the full byte count.
    EXPECT_EQ(command_not_found(std::string(1 << 20, 'w')), "Command " + std::string(200, 'w') +
                                                               "\xE2\x80\xA6 (1048576 bytes) not found");
}

// A body that threw (nlohmann's type_error from value(key, default) did) unwound through the
// webview's callback or a worker and ended the application; it is that command's error now.
struct RecordingLogger : log::Logger {
    // log may be called from whichever thread runs a command, so lines is guarded.
    std::mutex lock;
    std::vector<std::string> lines;
    void log(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard guard(lock);
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
    }
};

TEST(Dispatcher, AnExceptionBecomesTheCommandsError) {
    // The global logger is reset first so set_logger can succeed, and reset at the end so this
    // recording logger does not stay installed for later tests.
    log::reset_for_tests();
    auto logger = std::make_shared<RecordingLogger>();
    ASSERT_TRUE(log::set_logger(logger));
    CommandTable table;
    table.add(command("read_file_text", Kind::sync, "text", [](std::string) -> Result<Json> {
        Json options = {{"url", 5}};
        // value with a string default on a number throws nlohmann's type_error 302, whose text the
        // sync answer carries.
        return Json(options.value("url", std::string("index.html")));
    }, text("path")));
    table.add(command("get_man_page", Kind::async, "text", [](std::string) -> Result<Json> {
        throw std::runtime_error("a bug");
    }, text("command")));
    // Throwing an int exercises the catch-all branch of run_guarded.
    table.add(command("notify_user", Kind::async, "null", [](std::string) -> Result<Json> { throw 7; },
                      text("title")));
    StateRegistry states;
    std::vector<std::function<void()>> spawned;
    Dispatcher dispatcher(table, states, [&](std::function<void()> task) { spawned.push_back(std::move(task)); });

    auto sync_answer = std::make_shared<Answer>();
    auto sync_call = make_invocation("read_file_text", Json{{"path", "x"}}, sync_answer);
    EXPECT_TRUE(dispatcher.dispatch(sync_call));
    EXPECT_EQ(sync_answer->count, 1);
    EXPECT_FALSE(sync_answer->ok);
    EXPECT_EQ(sync_answer->value, "read_file_text: unexpected failure: [json.exception.type_error.302] type must be "
                                  "string, but is number");

    auto async_answer = std::make_shared<Answer>();
    auto other_answer = std::make_shared<Answer>();
    {
        auto call = make_invocation("get_man_page", Json{{"command", "ls"}}, async_answer);
        EXPECT_TRUE(dispatcher.dispatch(call));
        auto other = make_invocation("notify_user", Json{{"title", "t"}}, other_answer);
        EXPECT_TRUE(dispatcher.dispatch(other));
    }
    ASSERT_EQ(spawned.size(), 2u);
    for (auto& task : spawned) task(); // the worker's task itself never throws
    EXPECT_EQ(async_answer->count, 1);
    EXPECT_EQ(async_answer->value, "get_man_page: unexpected failure: a bug");
    EXPECT_EQ(other_answer->count, 1);
    EXPECT_EQ(other_answer->value,
              "notify_user: unexpected failure: an exception that is not a std::exception");
    // Each is logged as an error, since it is a bug to mend.
    {
        std::lock_guard guard(logger->lock);
        // There is one line per failure in dispatch order: the sync call logged during dispatch,
        // then the two spawned tasks, so index 1 is get_man_page.
        ASSERT_EQ(logger->lines.size(), 3u);
        EXPECT_EQ(logger->lines[1], "error ipc.dispatch get_man_page: unexpected failure: a bug");
    }
    log::reset_for_tests();
}

} // namespace
} // namespace pendra::ipc
