#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <vector>

#include "core/signal_stack.hpp"

namespace pendra::runtime {
namespace {

TEST(Runtime, BlockingWorkDoesNotStarveWorkers) {
    Runtime runtime(Runtime::Options{.workers = 2});
    // More blocked tasks than workers: the pool grows instead of queueing behind them.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch started(8);
    for (int i = 0; i < 8; ++i) {
        runtime.spawn_blocking([&started, released] {
            started.count_down();
            released.wait();
        });
    }
    started.wait();
    EXPECT_GE(runtime.blocking_threads(), 8u);

    std::promise<int> answer;
    runtime.spawn([&] { answer.set_value(42); });
    EXPECT_EQ(answer.get_future().get(), 42);
    release.set_value();
}

TEST(Runtime, TimersFireOnceAndCancel) {
    Runtime runtime;
    std::promise<void> fired;
    std::atomic<int> cancelled_runs{0};
    auto cancelled = runtime.after(std::chrono::milliseconds(50), [&] { ++cancelled_runs; });
    cancelled.cancel();
    runtime.after(std::chrono::milliseconds(100), [&] { fired.set_value(); });
    fired.get_future().wait();
    EXPECT_EQ(cancelled_runs.load(), 0);
}

// Regression: the workers, the blocking pool and the timer thread ran without an alternate
// signal stack, so a stack overflow there could not be recorded.
TEST(Runtime, EveryThreadHasAnAlternateSignalStack) {
    Runtime runtime(Runtime::Options{.workers = 3});
    std::vector<std::future<bool>> answers;
    for (int i = 0; i < 6; ++i) {
        auto worker = std::make_shared<std::promise<bool>>();
        answers.push_back(worker->get_future());
        runtime.spawn([worker] { worker->set_value(threads::has_signal_stack()); });
        auto blocking = std::make_shared<std::promise<bool>>();
        answers.push_back(blocking->get_future());
        runtime.spawn_blocking([blocking] { blocking->set_value(threads::has_signal_stack()); });
    }
    auto timer = std::make_shared<std::promise<bool>>();
    answers.push_back(timer->get_future());
    runtime.after(std::chrono::milliseconds(1), [timer] { timer->set_value(threads::has_signal_stack()); });
    for (auto& answer : answers) EXPECT_TRUE(answer.get());
}

} // namespace
} // namespace pendra::runtime
