#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/signal_stack.hpp"

namespace pendra::runtime {

// Blocking work gets its own threads so a reader that blocks for hours never starves the
// command workers. Threads are made on demand up to a cap and end after an idle spell.
class BlockingPool {
  public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle)
        : max_threads_(max_threads), idle_(idle) {}

    ~BlockingPool() {
        std::unique_lock lock(lock_);
        stopping_ = true;
        ready_.notify_all();
        // Threads are detached; wait until every one has left the pool's state.
        finished_.wait(lock, [&] { return threads_ == 0; });
    }

    void submit(Task task) {
        std::lock_guard lock(lock_);
        queue_.push_back(std::move(task));
        if (idle_threads_ >= queue_.size()) {
            ready_.notify_one();
            return;
        }
        if (threads_ < max_threads_) {
            ++threads_;
            threads::start_thread([this] { run(); }).detach();
        }
        // At the cap the task waits in the queue for the next free thread.
    }

    std::size_t threads() const {
        std::lock_guard lock(lock_);
        return threads_;
    }

  private:
    void run() {
        std::unique_lock lock(lock_);
        for (;;) {
            ++idle_threads_;
            bool woke = ready_.wait_for(lock, idle_, [&] { return stopping_ || !queue_.empty(); });
            --idle_threads_;
            if (!woke || (stopping_ && queue_.empty())) break;
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        --threads_;
        finished_.notify_all();
    }

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable finished_;
    std::deque<Task> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_threads_ = 0;
    bool stopping_ = false;
};

// Every thread here is started through threads::start_thread, so a stack overflow in a
// command, a reader or a transfer is still recorded by the crash hook.
struct Runtime::Impl {
    explicit Impl(const Options& options)
        : workers(options.workers != 0
                      ? options.workers
                      : std::max<std::size_t>(4, std::thread::hardware_concurrency())),
          blocking(options.max_blocking, options.blocking_idle),
          task_guard(asio::make_work_guard(task_io)), timer_guard(asio::make_work_guard(timer_io)) {
        for (std::size_t i = 0; i < workers; ++i) {
            worker_threads.push_back(threads::start_thread([this] { task_io.run(); }));
        }
        timer_thread = threads::start_thread([this] { timer_io.run(); });
    }

    ~Impl() {
        timer_guard.reset();
        timer_io.stop();
        timer_thread.join();
        task_guard.reset();
        for (auto& worker : worker_threads) worker.join();
    }

    std::size_t workers;
    BlockingPool blocking;
    asio::io_context task_io;
    asio::executor_work_guard<asio::io_context::executor_type> task_guard;
    std::vector<std::thread> worker_threads;
    asio::io_context timer_io;
    asio::executor_work_guard<asio::io_context::executor_type> timer_guard;
    std::thread timer_thread;
};

// A timer's life: waiting for its deadline, due (handed to the workers), then started or
// cancelled. The task starts only by moving from waiting or due to started, and cancel() only by
// moving to cancelled, so whichever comes first wins and a cancelled task never starts.
enum class TimerPhase { waiting, due, started, cancelled };

struct TimerState {
    explicit TimerState(asio::io_context& io, std::chrono::steady_clock::duration delay)
        : timer(io, delay) {}
    asio::steady_timer timer;
    std::atomic<TimerPhase> phase{TimerPhase::waiting};
};

namespace {

bool move_phase(std::atomic<TimerPhase>& phase, std::initializer_list<TimerPhase> from, TimerPhase to) {
    for (TimerPhase expected : from) {
        if (phase.compare_exchange_strong(expected, to)) return true;
    }
    return false;
}

} // namespace

void TimerHandle::cancel() {
    if (!state_) return;
    auto state = std::static_pointer_cast<TimerState>(state_);
    if (!move_phase(state->phase, {TimerPhase::waiting, TimerPhase::due}, TimerPhase::cancelled)) return;
    // The flag alone keeps the task from starting; this only frees the timer thread's entry
    // early (asio timers are touched on their own thread).
    asio::post(state->timer.get_executor(), [state] { state->timer.cancel(); });
}

bool TimerHandle::due() const {
    if (!state_) return false;
    auto phase = std::static_pointer_cast<TimerState>(state_)->phase.load();
    return phase == TimerPhase::due || phase == TimerPhase::started;
}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::Runtime() : Runtime(Options{}) {}
Runtime::~Runtime() = default;

void Runtime::spawn(Task task) { asio::post(impl_->task_io, std::move(task)); }

void Runtime::spawn_blocking(Task task) { impl_->blocking.submit(std::move(task)); }

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, Task task) {
    auto state = std::make_shared<TimerState>(impl_->timer_io, delay);
    // The handler keeps the state alive until it has run, so a caller may drop the handle.
    state->timer.async_wait([this, fired = state, task = std::move(task)](const asio::error_code& error) mutable {
        if (error) return;
        if (!move_phase(fired->phase, {TimerPhase::waiting}, TimerPhase::due)) return;
        spawn([fired, task = std::move(task)] {
            if (move_phase(fired->phase, {TimerPhase::due}, TimerPhase::started)) task();
        });
    });
    return TimerHandle(std::static_pointer_cast<void>(state));
}

std::size_t Runtime::worker_count() const { return impl_->workers; }
std::size_t Runtime::blocking_threads() const { return impl_->blocking.threads(); }

Runtime& Runtime::shared() {
    // Never destroyed: detached tasks may still run while the process exits.
    static auto* runtime = new Runtime();
    return *runtime;
}

} // namespace pendra::runtime
