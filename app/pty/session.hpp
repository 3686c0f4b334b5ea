// One open terminal, as held in the session map of AppState.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/channel.hpp"
#include "pty/pseudo_terminal.hpp"
#include "pty/terminal_reader.hpp"

namespace pendra::pty {

using Spawner = std::function<void(std::function<void()>)>;

// The only way input reaches a terminal; its lock serialises the writes.
struct SharedWriter {
    explicit SharedWriter(TerminalWriter w) : writer(std::move(w)) {}
    std::mutex lock;
    TerminalWriter writer;
};

// The writes of one session, done one after another in the order they were queued. The
// command dispatcher runs commands as concurrent tasks, so keys, pastes and the screen's
// answers are queued where their order is still known and written by one drain at a time.
//
// The queue is bounded: a page that sends faster than the program reads (a flood of terminal
// queries answered one by one, a program that never reads) gets an error instead of growing
// memory. While the terminal takes nothing the drain waits on a timer, not on a thread.
// Closing the queue fails every pending write and the one in progress and lets go of the
// terminal's writer, so no descriptor waits for a program that never reads.
class WriteQueue : public std::enable_shared_from_this<WriteQueue> {
  public:
    using Done = std::function<void(Result<void>)>;

    // Bytes that may wait for the terminal; one write larger than this is still taken when
    // nothing else waits, so a big paste goes through.
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

    WriteQueue(std::shared_ptr<SharedWriter> writer, Spawner spawn)
        : writer_(std::move(writer)), spawn_(std::move(spawn)) {}

    // Queues the bytes; `done` is called with the outcome once they have been written (or at
    // once when the queue is closed or full). The queue must be owned by a shared_ptr.
    void push(std::vector<std::uint8_t> bytes, Done done);
    // The session is closed: pending writes fail, a write in progress stops.
    void close();
    // An interrupt was typed: what the terminal has not taken yet (waiting writes and the rest
    // of the one in progress) is dropped and reported written, as the terminal itself drops
    // its unread input at an interrupt. A program that asked for a flood of answers without
    // reading them leaves them here; the shell that follows it would read them as keys, in
    // front of the interrupt and of everything typed after it.
    void drop_unwritten();
    // Bytes waiting, the one being written included.
    std::size_t queued_bytes();

  private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        Done done;
    };
    void drain();
    // The terminal takes nothing now: the drain ends and a timer starts it again, so no
    // thread waits for a program that does not read.
    void retry_later();

    std::shared_ptr<SharedWriter> writer_;
    Spawner spawn_;
    std::mutex lock_;
    std::deque<Pending> pending_;
    // The write in progress and how much of it is written; touched by the drain only.
    std::optional<Pending> current_;
    std::size_t current_offset_ = 0;
    std::chrono::milliseconds retry_wait_{0};
    std::size_t queued_bytes_ = 0;
    bool draining_ = false;
    std::atomic<bool> closed_{false};
    // Set by drop_unwritten; the drain ends the write in progress where it is.
    std::atomic<bool> cut_current_{false};
};

// The session's side of its reader: a stop request ends the stream and starts the reader's
// hang-up clock.
struct ReaderHandle {
    std::shared_ptr<ReaderControl> control;
    std::shared_ptr<ipc::ChannelSender> sender;
    void stop() const;
};

struct TerminalSession {
    // The working folder: the `cwd` of create_pty, replaced by every update_session_cwd.
    std::optional<std::string> cwd;
    // Deleted with everything in it when the session is closed.
    std::optional<std::filesystem::path> integration_dir;
    std::unique_ptr<ControllerSide> master;
    std::shared_ptr<SharedWriter> writer;
    // Wall-clock milliseconds until which the reader drops bulk output; shared with it.
    std::shared_ptr<std::atomic<std::uint64_t>> interrupt_until_ms;
    ReaderHandle reader_task;
    // The shell's process id (the session leader on the terminal).
    std::uint32_t child_pid = 0;
    std::shared_ptr<WriteQueue> writes;
    // The page's hold on the session (see ipc/page_resources.hpp); released on close.
    std::uint64_t page_hold = 0;
};

} // namespace pendra::pty
