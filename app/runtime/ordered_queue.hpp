// Work that blocks but must keep its order: tasks run one at a time, in the order they were
// posted, on the run time's blocking pool. Input sent to another program is the case in point:
// calls that each took a worker of their own could let a key-up overtake its key-down.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace pendra::runtime {

class OrderedQueue {
  public:
    explicit OrderedQueue(Runtime &runtime = Runtime::shared());

    // Queues the task behind every task posted before it. Never blocks on the tasks themselves;
    // tasks must not throw, as with Runtime::spawn.
    void post(Task task);

  private:
    struct Line {
        std::mutex lock;
        std::deque<Task> waiting;
        bool draining = false; // a blocking thread is running the line's tasks
    };
    static void drain(const std::shared_ptr<Line> &line);

    Runtime &runtime_;
    // Shared with the draining thread, so the queue may go while its last tasks still run.
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

} // namespace pendra::runtime
