#include "runtime/ordered_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace pendra::runtime {
namespace {

// Tasks posted from several threads at once, some of them slow: each thread's tasks run in the
// order it posted them, never two at a time, and none is lost.
TEST(OrderedQueue, RunsTasksOneAtATimeInPostedOrder) {
    Runtime runtime(Runtime::Options{.workers = 2});
    OrderedQueue queue(runtime);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::mutex lock;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    std::promise<void> all_done;

    std::vector<std::thread> posters;
    for (int thread = 0; thread < kThreads; ++thread) {
        posters.emplace_back([&, thread] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, thread, i] {
                    if (running.fetch_add(1) != 0)
                        ++overlaps;
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    {
                        std::lock_guard guard(lock);
                        seen[thread].push_back(i);
                    }
                    running.fetch_sub(1);
                    if (finished.fetch_add(1) + 1 == kThreads * kPerThread)
                        all_done.set_value();
                });
            }
        });
    }
    for (auto &poster : posters)
        poster.join();
    all_done.get_future().wait();

    EXPECT_EQ(overlaps.load(), 0);
    for (int thread = 0; thread < kThreads; ++thread) {
        SCOPED_TRACE(thread);
        ASSERT_EQ(seen[thread].size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[thread][i], i);
    }
}

// A queue that ran dry starts again on the next post.
TEST(OrderedQueue, PostsAfterAnIdleSpellStillRun) {
    Runtime runtime(Runtime::Options{.workers = 1});
    OrderedQueue queue(runtime);
    for (int round = 0; round < 3; ++round) {
        std::promise<int> ran;
        queue.post([&ran, round] { ran.set_value(round); });
        EXPECT_EQ(ran.get_future().get(), round);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace
} // namespace pendra::runtime
