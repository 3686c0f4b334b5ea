// Helpers for tests of commands: an answerer that records the one answer it gets.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "ipc/invocation.hpp"

namespace pendra::ipc::testing {

// Shared by the answerer and the waiting test; every field is written under
// RecordingAnswerer::lock(). count tells how many answers arrived, so a test can catch a command
// that answers twice.
struct Answer {
    bool ok = false;
    Json value;
    int count = 0;
};

class RecordingAnswerer : public Answerer {
  public:
    explicit RecordingAnswerer(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    void resolve(Json value) override { record(true, std::move(value)); }
    void reject(Json error) override { record(false, std::move(error)); }

    // One mutex and one condition variable for all answerers in the process, so wait_for_answer
    // can block on any Answer without each one carrying its own.
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }

  private:
    // Each call overwrites ok and value, so after two answers only the last is kept while count
    // reads 2.
    void record(bool ok, Json value) {
        std::lock_guard guard(lock());
        answer_->ok = ok;
        answer_->value = std::move(value);
        ++answer_->count;
        changed().notify_all();
    }
    std::shared_ptr<Answer> answer_;
};

inline Invocation make_invocation(std::string name, Payload payload,
                                  std::shared_ptr<Answer> answer,
                                  CallerInfo caller = {"main", "main"},
                                  std::shared_ptr<ChannelBinder> channels = {}) {
    return Invocation(std::move(name), std::move(caller), std::move(payload),
                      std::make_unique<RecordingAnswerer>(std::move(answer)), std::move(channels));
}

// The predicate form returns at once when the answer arrived before the wait began. There is no
// timeout, so a command that never answers hangs the test.
inline void wait_for_answer(const std::shared_ptr<Answer>& answer) {
    std::unique_lock guard(RecordingAnswerer::lock());
    RecordingAnswerer::changed().wait(guard, [&] { return answer->count > 0; });
}

} // namespace pendra::ipc::testing
