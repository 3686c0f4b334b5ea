#include "runtime/ordered_queue.hpp"

#include <utility>

namespace pendra::runtime {

OrderedQueue::OrderedQueue(Runtime &runtime) : runtime_(runtime) {}

void OrderedQueue::post(Task task) {
    {
        std::lock_guard guard(line_->lock);
        line_->waiting.push_back(std::move(task));
        if (line_->draining)
            return; // the running drain takes it in turn
        line_->draining = true;
    }
    runtime_.spawn_blocking([line = line_] { drain(line); });
}

// One drain at a time per line: it runs tasks until the line is empty and only then lets the
// next post start another, so no two tasks of a line ever run at once or out of turn.
void OrderedQueue::drain(const std::shared_ptr<Line> &line) {
    for (;;) {
        Task task;
        {
            std::lock_guard guard(line->lock);
            if (line->waiting.empty()) {
                line->draining = false;
                return;
            }
            task = std::move(line->waiting.front());
            line->waiting.pop_front();
        }
        task();
    }
}

} // namespace pendra::runtime
