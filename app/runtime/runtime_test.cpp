#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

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

} // namespace
} // namespace pendra::runtime
