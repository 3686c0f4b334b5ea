// The async run time that command bodies run on: a fixed pool of workers for command tasks,
// a growing pool for blocking work (terminal readers hold one of its threads for the life of
// the terminal), and timers. Created on first use and kept until the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace pendra::runtime {

using Task = std::function<void()>;

class BlockingPool;

class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<void> state) : state_(std::move(state)) {}
    // Once cancel() returns the task never starts, also when its deadline has passed and it
    // waits for a free worker; a task already running is left to finish. Safe to call more
    // than once, also from the task itself.
    void cancel();
    // Whether the deadline has passed and the task was handed to the workers (it may still
    // wait for one); false once cancelled before that.
    bool due() const;

  private:
    std::shared_ptr<void> state_;
};

class Runtime {
  public:
    struct Options {
        std::size_t workers = 0;           // 0: one per processor, at least four
        std::size_t max_blocking = 512;    // threads the blocking pool may grow to
        std::chrono::milliseconds blocking_idle{10'000}; // an idle blocking thread ends after this
    };

    explicit Runtime(Options options);
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a task on a worker; tasks are detached and may finish in any order.
    void spawn(Task task);
    // Runs work that blocks (processes, files, sockets) on the blocking pool.
    void spawn_blocking(Task task);
    // Runs a task on a worker once the delay has passed.
    TimerHandle after(std::chrono::steady_clock::duration delay, Task task);

    std::size_t worker_count() const;
    std::size_t blocking_threads() const;

    // The process-wide run time, made on first use.
    static Runtime& shared();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pendra::runtime
