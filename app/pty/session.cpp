#include "pty/session.hpp"

namespace pendra::pty {

void WriteQueue::push(std::vector<std::uint8_t> bytes, Done done) {
    bool start = false;
    {
        std::lock_guard guard(lock_);
        pending_.push_back(Pending{std::move(bytes), std::move(done)});
        if (!draining_) {
            draining_ = true;
            start = true;
        }
    }
    // The drain holds the queue alive until it has written everything queued.
    if (start) spawn_([self = shared_from_this()] { self->drain(); });
}

void WriteQueue::drain() {
    for (;;) {
        Pending next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                draining_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        Result<void> outcome = ok();
        {
            std::lock_guard guard(writer_->lock);
            outcome = writer_->writer.write_all(next.bytes);
        }
        if (!outcome) outcome = make_error("Write error: " + outcome.error());
        if (next.done) next.done(std::move(outcome));
    }
}

void ReaderHandle::stop() const {
    if (control) control->request_stop();
    if (sender) sender->close();
}

} // namespace pendra::pty
