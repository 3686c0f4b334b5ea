// The reader of one terminal: it reads the controller side for the life of the terminal,
// groups the bytes into output messages on the session's channel, drops bulk output while an
// interrupt window is open, and sends one exit message when the program has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "ipc/channel.hpp"
#include "pty/pseudo_terminal.hpp"

namespace pendra::pty {

// Reads of 16 KiB: large enough for a flood, small enough to pass interactive output on at
// once.
inline constexpr std::size_t kReadSize = 16 * 1024;
// A message carries at most 64 KiB, so a busy terminal sends at most one message per 64 KiB.
inline constexpr std::size_t kMaxBatch = 64 * 1024;
// While an interrupt window is open, a burst of this size or more is bulk output and dropped;
// anything shorter (the shell's new prompt, an echo) still reaches the page.
inline constexpr std::size_t kBulkBurst = 8 * 1024;
// A batch of this size or more is a program writing in bulk, not an echo or a prompt: the
// reader then gives the program a moment to write more before it sends the batch.
inline constexpr std::size_t kBulkRead = 2 * 1024;
// That moment. A Linux pseudo-terminal holds only about 12 KiB between the program and the
// reader, so a flood arrives in many short reads; waiting this long for the next one lets a
// flood fill 64 KiB messages, while a program that has stopped writing costs at most this
// delay once.
inline constexpr std::chrono::milliseconds kCoalesceWait{2};
// How long bulk output is dropped after input that holds 0x03 (Ctrl+C): long enough for the
// program to receive SIGINT and stop, short enough that later output is not lost.
inline constexpr std::uint64_t kInterruptWindowMs = 600;

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before the epoch.
using Clock = std::function<std::uint64_t()>;
std::uint64_t wall_clock_ms();

// Where the reader's bytes come from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Blocks until bytes arrive and reads at most buffer.size() of them; 0 means the end of
    // input (or a read error, which ends the terminal the same way).
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // Whether more output is waiting, or arrives within `within`, so that a read would not
    // block.
    virtual bool more_waiting(std::chrono::milliseconds within) = 0;
};

// Shared by a session and its reader: the session asks the reader to stop; the reader says
// when it has finished.
class ReaderControl {
  public:
    static Result<std::shared_ptr<ReaderControl>> make();
    ~ReaderControl();
    ReaderControl(const ReaderControl &) = delete;
    ReaderControl &operator=(const ReaderControl &) = delete;

    void request_stop();
    bool stop_requested() const { return stop_requested_.load(); }
    int wake_fd() const { return wake_fd_; }

    void mark_finished();
    bool finished() const;
    // Waits until the reader has finished or the timeout passed; true when it finished.
    bool wait_finished(std::chrono::milliseconds timeout) const;

  private:
    explicit ReaderControl(int wake_fd) : wake_fd_(wake_fd) {}
    int wake_fd_;
    std::atomic<bool> stop_requested_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
};

// Once the shell has ended, output still on its way is read for this long. A process the
// shell left behind (a disowned job) may keep the terminal open for hours; the exit is
// reported when the shell ends, not when the last such process does.
inline constexpr std::chrono::milliseconds kDrainAfterExit{100};

// A terminal's controller side as a byte source. Input ends when every device-side handle is
// closed, or shortly after the shell has ended. Once a stop is requested the reader keeps
// draining output (a shell that is ending must not block on a full terminal) for the grace
// period; a terminal still open then is hung up: SIGHUP to its foreground process group and
// to the shell, and the last controller handle is closed, which hangs up the device side.
class TerminalByteSource : public ByteSource {
  public:
    TerminalByteSource(UniqueFd fd, std::shared_ptr<ReaderControl> control, std::uint32_t child_pid,
                       std::chrono::milliseconds hangup_grace);
    std::size_t read(std::span<std::uint8_t> buffer) override;
    bool more_waiting(std::chrono::milliseconds within) override;

  private:
    void hang_up();

    UniqueFd fd_;
    UniqueFd shell_fd_; // a pidfd of the shell, readable once it has ended
    std::shared_ptr<ReaderControl> control_;
    std::uint32_t child_pid_;
    bool shell_ended_ = false;
    std::chrono::steady_clock::time_point drain_until_{};
    std::chrono::milliseconds hangup_grace_;
    bool stop_seen_ = false;
    std::chrono::steady_clock::time_point hangup_at_{};
};

struct ReaderParts {
    std::unique_ptr<ByteSource> source;
    std::shared_ptr<ipc::ChannelSender> sender;
    std::shared_ptr<std::atomic<std::uint64_t>> interrupt_until_ms;
    std::unique_ptr<ChildProcess> child;
    Clock now_ms = wall_clock_ms;
    std::chrono::milliseconds coalesce_wait = kCoalesceWait;
    std::shared_ptr<ReaderControl> control; // may be empty
};

// Runs until the terminal's input ends, then waits for the child and sends the exit message
// {exited, code, signal, success}. Output goes as {data} messages of 1 to 65536 bytes: the
// bytes of back-to-back reads are batched while more output is waiting (once the batch is
// bulk, also output that arrives within the coalescing wait), up to 64 KiB, and sent as soon as
// nothing more is waiting. While an interrupt window is open, a batch of 8 KiB or more is
// dropped and a shorter one is sent; bytes batched before the window opened are dropped. Sending
// blocks while the channel is full, and the reader reads nothing meanwhile: the program then blocks
// on its own write. Failed sends are ignored.
void terminal_reader_task(ReaderParts parts);

} // namespace pendra::pty
