#include "pty/session.hpp"

#include <algorithm>

#include "runtime/runtime.hpp"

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
    // The first drain runs here: the terminal's descriptor never blocks, so a key reaches the
    // shell without waiting for a pool thread to wake, and what the terminal does not take now
    // waits on a timer whose drain goes to the pool. The drain holds the queue alive until it
    // has written everything queued.
    if (start)
        shared_from_this()->drain();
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

void WriteQueue::drop_unwritten() {
    std::deque<Pending> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(pending_);
        for (const auto &item : dropped)
            queued_bytes_ -= item.bytes.size();
        cut_current_.store(draining_);
    }
    for (auto &item : dropped) {
        if (item.done)
            item.done(ok());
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
        if (!current_) {
            std::lock_guard guard(lock_);
            if (pending_.empty() || closed_.load() || !writer) {
                draining_ = false;
                if (closed_.load())
                    writer_.reset();
                return;
            }
            current_ = std::move(pending_.front());
            current_offset_ = 0;
            pending_.pop_front();
            // A drop asked for before this write was queued is not for it.
            cut_current_.store(false);
        }
        Result<void> outcome = ok();
        bool complete = false;
        if (closed_.load()) {
            outcome = session_closed();
        } else if (cut_current_.exchange(false)) {
            complete = true;
        } else {
            std::lock_guard guard(writer->lock);
            auto rest = std::span<const std::uint8_t>(current_->bytes).subspan(current_offset_);
            auto wrote = rest.empty() ? Result<std::size_t>(std::size_t{0})
                                      : writer->writer.write_some(rest);
            if (!wrote) {
                outcome = make_error("Write error: " + wrote.error());
            } else {
                current_offset_ += *wrote;
                complete = current_offset_ == current_->bytes.size();
                if (!complete && *wrote == 0) {
                    retry_later();
                    return;
                }
            }
        }
        if (outcome && !complete)
            continue;
        retry_wait_ = std::chrono::milliseconds(0);
        Pending done = std::move(*current_);
        current_.reset();
        {
            std::lock_guard guard(lock_);
            queued_bytes_ -= done.bytes.size();
        }
        if (done.done)
            done.done(std::move(outcome));
    }
}

void WriteQueue::retry_later() {
    // From 5 ms up to 200 ms: a program that reads again soon gets its input at once, one that
    // never reads costs a timer a few times a second.
    retry_wait_ =
        std::clamp(retry_wait_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(200));
    // The timer holds the queue: the write in progress is answered even when the session is
    // closed meanwhile.
    runtime::Runtime::shared().after(
        retry_wait_, [self = shared_from_this()] { self->spawn_([self] { self->drain(); }); });
}

void ReaderHandle::stop() const {
    if (control)
        control->request_stop();
    if (sender)
        sender->close();
}

} // namespace pendra::pty
