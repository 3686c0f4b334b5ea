#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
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

// Regression: cancel() only posted a cancel to the timer thread, so a task whose deadline had
// passed and that waited for a busy worker still ran after cancel() returned. The only worker
// is held until the cancelled timer is due, so the task is queued when cancel() comes.
TEST(Runtime, ACancelledTimerNeverRunsEvenWhenItIsDue) {
    Runtime runtime(Runtime::Options{.workers = 1});
    std::promise<void> release_worker;
    runtime.spawn([held = release_worker.get_future().share()] { held.wait(); });

    std::atomic<int> runs{0};
    auto timer = runtime.after(std::chrono::milliseconds(0), [&] { ++runs; });
    // Waits for the state it needs; the outer limit is only there so a fault ends the test.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!timer.due() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(timer.due());
    timer.cancel();
    EXPECT_FALSE(timer.due());
    release_worker.set_value();

    // The worker runs tasks in order: once this one ran, the cancelled one had its turn.
    std::promise<void> drained;
    runtime.spawn([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(runs.load(), 0);

    // A task may cancel its own timer, and a cancel after the run changes nothing.
    std::promise<void> ran;
    std::promise<TimerHandle> handle;
    TimerHandle self = runtime.after(std::chrono::milliseconds(0), [&, mine = handle.get_future().share()] {
        TimerHandle own = mine.get();
        own.cancel();
        ++runs;
        ran.set_value();
    });
    handle.set_value(self);
    ran.get_future().wait();
    self.cancel();
    EXPECT_EQ(runs.load(), 1);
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
