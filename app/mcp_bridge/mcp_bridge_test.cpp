/*
 * Tests the question-and-answer handoff with a fake window that answers each emitted question on
 * its own thread, as the page would through `mcp_answer`. The tests check that ids are numbered in
 * order starting from one on a fresh bridge, and that an error takes precedence over a result.
 * They also check that late, doubled and stale answers are dropped and that a failed emit fails at
 * once. After each question, the bridge's pending map is expected to be empty again.
 */
#include "mcp_bridge/mcp_bridge.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace pendra::mcp_bridge {
namespace {

using namespace std::chrono_literals;
using Ordered = nlohmann::ordered_json;

// An interface that answers each question on another thread, as the page does through
// mcp_answer; `answer` decides what it sends for a payload.
struct AnsweringWindow {
    // `answer` runs on a separate thread for each question and usually calls deliver_answer with
    // the payload's id.
    AnsweringWindow(state::McpBridge &b, std::function<void(const Ordered &)> a)
        : bridge(b), answer(std::move(a)) {}
    state::McpBridge &bridge;
    std::function<void(const Ordered &)> answer;
    std::vector<Ordered> seen;
    // Joined in the destructor, so the window must outlive every answering thread it started.
    std::vector<std::thread> threads;

    EmitQuestion emit() {
        return [this](const Ordered &payload) {
            seen.push_back(payload);
            // The payload is copied into the thread because the emit parameter is only a reference
            // that ends with the call.
            threads.emplace_back([this, payload] { answer(payload); });
            return true;
        };
    }
    ~AnsweringWindow() {
        for (auto &thread : threads)
            thread.join();
    }
};

// A fresh bridge numbers its first question 1 and its second 2, and each reply echoes its own
// kind.
TEST(PaneBridge, QuestionsCarryIdsInOrderAndEachGetsItsOwnAnswer) {
    state::McpBridge bridge;
    AnsweringWindow window{
        bridge, [&](const Ordered &payload) {
            // payload["id"] is converted to the std::uint64_t that deliver_answer takes.
            deliver_answer(bridge, payload["id"], Ordered{{"echo", payload["kind"]}}, std::nullopt);
        }};
    auto first = ask_ui(window.emit(), bridge, {{"kind", "panes"}}, 5s);
    auto second = ask_ui(window.emit(), bridge, {{"kind", "screen"}, {"pane", "p1"}}, 5s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (nlohmann::json{{"echo", "panes"}}));
    EXPECT_EQ(*second, (nlohmann::json{{"echo", "screen"}}));
    EXPECT_EQ(window.seen[0].dump(), R"({"id":1,"kind":"panes"})");
    // The question's fields keep their order after the id, which the exact dump comparison relies
    // on.
    EXPECT_EQ(window.seen[1].dump(), R"({"id":2,"kind":"screen","pane":"p1"})");
    // Both entries were erased, one by the answer and one by the waiter.
    EXPECT_TRUE(bridge.pending->value.empty());
}

TEST(PaneBridge, AnswerShapes) {
    struct Case {
        const char *name;
        std::optional<Ordered> result;
        std::optional<std::string> error;
        std::string expected_error; // empty: the result comes through
    };
    const std::vector<Case> cases = {
        {"a result", Ordered{{"screen", "x"}}, std::nullopt, ""},
        {"an error wins over a result", Ordered{{"screen", "x"}}, "pane p has no terminal screen",
         "pane p has no terminal screen"},
        {"neither", std::nullopt, std::nullopt, "pendra answered with nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state::McpBridge bridge;
        // A new bridge for each case, so neither ids nor pending entries carry over between cases.
        AnsweringWindow window{bridge, [&](const Ordered &payload) {
                                   deliver_answer(bridge, payload["id"], c.result, c.error);
                               }};
        auto answer = ask_ui(window.emit(), bridge, {{"kind", "screen"}}, 5s);
        if (c.expected_error.empty()) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, (nlohmann::json{{"screen", "x"}}));
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected_error);
        }
    }
}

TEST(PaneBridge, LateAndDoubleAnswersAreDropped) {
    state::McpBridge bridge;
    // Nobody answers in time; the answer that comes later finds nothing and is dropped.
    auto silent = [](const Ordered &) { return true; };
    // The emit reports success but nobody answers, so the wait ends after 50 ms with the timeout
    // error.
    auto timed_out = ask_ui(silent, bridge, {{"kind", "panes"}}, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "pendra did not answer in time; its window may be reloading");
    EXPECT_TRUE(bridge.pending->value.empty());
    // Id 1 belonged to the question that timed out; with no entry left, deliver_answer returns
    // without effect.
    deliver_answer(bridge, 1, Ordered{{"panes", Ordered::array()}}, std::nullopt);

    // Two windows answer the same question: the first answer is the one used, and the stale
    // id never reaches the next question.
    AnsweringWindow windows{
        bridge, [&](const Ordered &payload) {
            // The first answer removes the entry, so the second answer for the same id finds
            // nothing.
            deliver_answer(bridge, payload["id"], Ordered{{"from", "first"}}, std::nullopt);
            deliver_answer(bridge, payload["id"], Ordered{{"from", "second"}}, std::nullopt);
            // Id 1 is no longer pending, so this stale answer cannot reach the new question.
            deliver_answer(bridge, 1, Ordered{{"from", "stale"}}, std::nullopt);
        }};
    auto answer = ask_ui(windows.emit(), bridge, {{"kind", "panes"}}, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["from"], "first");

    // When emit returns false, the entry is removed at once and the error comes back without
    // waiting.
    auto unavailable =
        ask_ui([](const Ordered &) { return false; }, bridge, {{"kind", "panes"}}, 5s);
    EXPECT_EQ(unavailable.error(), "pendra's window is not available");
    EXPECT_TRUE(bridge.pending->value.empty());
}

} // namespace
} // namespace pendra::mcp_bridge
