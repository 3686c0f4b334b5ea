// The preview's input rows as the table builds them, on a window system that records what
// reaches it: many quick key and pointer messages arrive in the order the page sent them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "commands/argument_records.hpp"
#include "commands/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/test_support.hpp"
#include "preview/preview_commands.hpp"

namespace pendra::commands {
namespace {

using ipc::Json;
using ipc::testing::Answer;

// Posts take a while now and then, as a real display's round trips do, so a later message
// running beside an earlier one would overtake it.
class RecordingWindowSystem : public platform::WindowSystem {
  public:
    Result<std::vector<platform::ScreenWindow>> list_windows() override {
        return make_error("unused");
    }
    Result<platform::RgbImage> capture_window(std::uint32_t) override {
        return make_error("unused");
    }
    Result<void> post_pointer(std::uint32_t, const platform::PointerEvent &event) override {
        record(event.kind == platform::PointerEvent::Kind::down ? "press" : "release");
        return ok();
    }
    Result<void> post_key(std::uint32_t, const platform::KeyEvent &event) override {
        record((event.down ? "down " : "up ") + std::to_string(event.key_code));
        return ok();
    }

    std::vector<std::string> posted() {
        std::lock_guard guard(lock_);
        return posted_;
    }

  private:
    void record(std::string what) {
        if (calls_.fetch_add(1) % 5 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(what));
    }
    std::atomic<int> calls_{0};
    std::mutex lock_;
    std::vector<std::string> posted_;
};

TEST(PreviewInput, QuickMessagesArriveInTheOrderSent) {
    auto system = std::make_shared<RecordingWindowSystem>();
    preview::WindowSystemSource source =
        [system]() -> Result<std::shared_ptr<platform::WindowSystem>> {
        return std::shared_ptr<platform::WindowSystem>(system);
    };
    auto queue = std::make_shared<runtime::OrderedQueue>();
    ipc::CommandTable table;
    table.add(preview::dev_preview_inject_pointer_row(pointer_input_arg("input"), source, queue));
    table.add(preview::dev_preview_inject_key_row(key_input_arg("input"), source, queue));
    ipc::StateRegistry states;
    ipc::Dispatcher dispatcher(table, states, [](std::function<void()> task) {
        runtime::Runtime::shared().spawn(std::move(task));
    });

    // A click, then key codes 0..9 down and up, fifty times over.
    std::vector<std::string> sent;
    std::vector<std::shared_ptr<Answer>> answers;
    auto send = [&](const char *command, Json input, std::string expected) {
        answers.push_back(std::make_shared<Answer>());
        auto call = ipc::testing::make_invocation(command, Json{{"input", std::move(input)}},
                                                  answers.back());
        ASSERT_TRUE(dispatcher.dispatch(call));
        sent.push_back(std::move(expected));
    };
    for (int round = 0; round < 50; ++round) {
        for (const char *action : {"down", "up"})
            send("dev_preview_inject_pointer",
                 {{"windowId", 1}, {"action", action}, {"x", 0.5}, {"y", 0.5}},
                 action == std::string("down") ? "press" : "release");
        for (int code = 0; code < 10; ++code)
            for (const char *action : {"down", "up"})
                send("dev_preview_inject_key",
                     {{"windowId", 1}, {"action", action}, {"keyCode", code}, {"key", "k"}},
                     std::string(action) + " " + std::to_string(code));
    }
    for (auto &answer : answers) {
        ipc::testing::wait_for_answer(answer);
        ASSERT_TRUE(answer->ok) << answer->value.dump();
    }
    EXPECT_EQ(system->posted(), sent);
}

// Both rows of the real table share the one queue, so a click and the typing after it keep
// their order too.
TEST(PreviewInput, TheTablesInputRowsShareOneQueue) {
    const auto &table = command_table();
    const auto *key = table.find("dev_preview_inject_key");
    const auto *pointer = table.find("dev_preview_inject_pointer");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(pointer, nullptr);
    ASSERT_NE(key->queue, nullptr);
    EXPECT_EQ(key->queue, pointer->queue);
}

} // namespace
} // namespace pendra::commands
