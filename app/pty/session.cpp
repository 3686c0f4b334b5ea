#include "pty/session.hpp"

namespace pendra::pty {

namespace {

Error session_closed() {
    return make_error("Write error: the session was closed");
}

} // namespace

void WriteQueue::push(std::vector<std::uint8_t> bytes, Done done) {
    bool start = false;
    {
        std::lock_guard guard(lock_);
        if (closed_.load()) {
            if (done)
                done(session_closed());
            return;
        }
        if (queued_bytes_ > 0 && queued_bytes_ + bytes.size() > kMaxQueuedBytes) {
            if (done)
                done(make_error("Write error: too much input is waiting for the terminal"));
            return;
        }
        queued_bytes_ += bytes.size();
        pending_.push_back(Pending{std::move(bytes), std::move(done)});
        if (!draining_) {
            draining_ = true;
            start = true;
        }
    }
    // The drain holds the queue alive until it has written everything queued.
    if (start)
        spawn_([self = shared_from_this()] { self->drain(); });
}

void WriteQueue::close() {
    std::deque<Pending> failed;
    {
        std::lock_guard guard(lock_);
        closed_.store(true);
        failed.swap(pending_);
        for (const auto &item : failed)
            queued_bytes_ -= item.bytes.size();
        // Without a drain nothing else holds the writer: let it go now. A drain lets go of it
        // when its write in progress has stopped.
        if (!draining_)
            writer_.reset();
    }
    for (auto &item : failed) {
        if (item.done)
            item.done(session_closed());
    }
}

std::size_t WriteQueue::queued_bytes() {
    std::lock_guard guard(lock_);
    return queued_bytes_;
}

void WriteQueue::drain() {
    std::shared_ptr<SharedWriter> writer;
    {
        std::lock_guard guard(lock_);
        writer = writer_;
    }
    for (;;) {
        Pending next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty() || closed_.load() || !writer) {
                draining_ = false;
                if (closed_.load())
                    writer_.reset();
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        Result<void> outcome = ok();
        {
            std::lock_guard guard(writer->lock);
            outcome = writer->writer.write_all(next.bytes, [this] { return closed_.load(); });
        }
        {
            std::lock_guard guard(lock_);
            queued_bytes_ -= next.bytes.size();
        }
        if (!outcome)
            outcome =
                closed_.load() ? session_closed() : make_error("Write error: " + outcome.error());
        if (next.done)
            next.done(std::move(outcome));
    }
}

void ReaderHandle::stop() const {
    if (control)
        control->request_stop();
    if (sender)
        sender->close();
}

} // namespace pendra::pty
