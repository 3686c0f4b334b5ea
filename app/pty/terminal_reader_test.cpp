/*
 * Drives terminal_reader_task with a scripted byte source, a child whose wait returns a fixed
 * outcome, and a recorder in place of the channel, then checks the sizes and bytes of the data
 * messages and the JSON exit message. Each Step sets the shared fake clock when it is read, so its
 * now decides whether that read falls inside the interrupt window. The window stays open while the
 * clock is below the stamp given to run_reader.
 */
#include "pty/terminal_reader.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <deque>
#include <numeric>

namespace pendra::pty {
namespace {

// One scripted read: how many bytes arrive, what the clock says when they do, and whether
// more output is waiting afterwards.
struct Step {
    std::size_t size;
    // Written to the shared clock on every read of this step, so the reader's now_ms sees it for
    // that read.
    std::uint64_t now = 0;
    // True makes more_waiting report output after the step's last byte, so the next step joins the
    // same batch.
    bool more = false;
};

class ScriptedSource : public ByteSource {
  public:
    ScriptedSource(std::deque<Step> steps, std::shared_ptr<std::uint64_t> clock)
        : steps_(std::move(steps)), clock_(std::move(clock)) {}

    // A step larger than the buffer is served over several reads. Until its last byte is taken,
    // more_waiting says more even if the step says no more.
    std::size_t read(std::span<std::uint8_t> buffer) override {
        if (steps_.empty()) return 0;
        Step &step = steps_.front();
        *clock_ = step.now;
        std::size_t got = std::min(step.size, buffer.size());
        requested.push_back(buffer.size());
        // Bytes carry a running counter across all reads, so the joined messages show any byte
        // lost, repeated or reordered.
        for (std::size_t i = 0; i < got; ++i) buffer[i] = static_cast<std::uint8_t>(next_++);
        step.size -= got;
        more_ = step.more || step.size > 0;
        if (step.size == 0) steps_.pop_front();
        return got;
    }
    // The wait is ignored: the answer depends only on the last read, so no test sleeps.
    bool more_waiting(std::chrono::milliseconds) override { return more_; }

    // The buffer size offered to each read, which shows how far the reader capped a read to end
    // its batch at 64 KiB.
    std::vector<std::size_t> requested;

  private:
    std::deque<Step> steps_;
    std::shared_ptr<std::uint64_t> clock_;
    bool more_ = false;
    unsigned next_ = 0;
};

class ScriptedChild : public ChildProcess {
  public:
    explicit ScriptedChild(Result<ExitStatus> outcome) : outcome_(std::move(outcome)) {}
    std::uint32_t pid() const override { return 42; }
    Result<ExitStatus> wait() override { return outcome_; }

  private:
    Result<ExitStatus> outcome_;
};

struct Recorder : ipc::ChannelSender {
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<nlohmann::ordered_json> json;
    bool send(const nlohmann::ordered_json &message) override {
        json.push_back(message);
        return true;
    }
    bool send_data(std::span<const std::uint8_t> bytes) override {
        messages.emplace_back(bytes.begin(), bytes.end());
        return false; // a page that is gone changes nothing
    }
    bool closed() const override { return false; }
    void close() override {}
};

struct Run {
    std::vector<std::size_t> sizes;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<nlohmann::ordered_json> json;
};

Run run_reader(std::deque<Step> steps, std::uint64_t stamp,
               Result<ExitStatus> exit = ExitStatus{0u, std::nullopt, true}) {
    auto clock = std::make_shared<std::uint64_t>(0);
    auto recorder = std::make_shared<Recorder>();
    ReaderParts parts;
    parts.source = std::make_unique<ScriptedSource>(std::move(steps), clock);
    parts.sender = recorder;
    // A stamp of 0 keeps the window closed for every step, since no clock value is below it.
    parts.interrupt_until_ms = std::make_shared<std::atomic<std::uint64_t>>(stamp);
    parts.child = std::make_unique<ScriptedChild>(std::move(exit));
    parts.now_ms = [clock] { return *clock; };
    terminal_reader_task(std::move(parts));
    Run run;
    for (const auto &m : recorder->messages) run.sizes.push_back(m.size());
    run.messages = recorder->messages;
    run.json = recorder->json;
    return run;
}

TEST(TerminalReader, BatchesAndInterruptWindow) {
    // The window is open until 1600; steps at now 2000 are after it.
    struct Case {
        const char *name;
        std::deque<Step> steps;
        std::vector<std::size_t> sizes;
    };
    // Traced for the 10000-byte case: six reads batch 60000 bytes, the seventh is offered only
    // 5536 so the batch reaches 65536 and is sent, and the step's last 4464 bytes go as a second
    // message.
    const Case cases[] = {
        {"interactive reads go one message each", {{5}, {7}, {1}}, {5, 7, 1}},
        {"a flood fills the first message to exactly 64 KiB",
         {{16384, 2000, true},
          {16384, 2000, true},
          {16384, 2000, true},
          {16384, 2000, true},
          {100, 2000}},
         {65536, 100}},
        {"short reads of a flood are capped so the batch ends at 64 KiB",
         {{10000, 2000, true},
          {10000, 2000, true},
          {10000, 2000, true},
          {10000, 2000, true},
          {10000, 2000, true},
          {10000, 2000, true},
          {10000, 2000}},
         {65536, 4464}},
        {"in the window a read below 8 KiB is sent alone", {{8191, 1000}}, {8191}},
        {"in the window a read of 8 KiB is dropped", {{8192, 1000}, {3, 1000}}, {3}},
        {"bytes batched before the window opened are lost", {{100, 2000, true}, {50, 1000}}, {50}},
        {"a burst of short reads in the window counts as bulk",
         {{4000, 1000, true}, {4000, 1000, true}, {4000, 1000}, {30, 1000}},
         {30}},
        {"after the window output flows again", {{9000, 1000}, {9000, 2000}}, {9000}},
        {"the batch is sent at the end of input", {{300, 2000, true}}, {300}},
    };
    // In the burst case, 3 × 4000 = 12000 bytes batch inside the window, reach 8192 and are
    // dropped. The 30-byte read then starts a fresh batch and is sent.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_reader(c.steps, 1600);
        EXPECT_EQ(run.sizes, c.sizes);
        // Dropping data never drops the exit message: each run sends exactly one.
        ASSERT_EQ(run.json.size(), 1u);
    }
}

TEST(TerminalReader, BytesArriveUnchangedAndInOrder) {
    // Four 16384-byte reads fill one 65536-byte message; the fifth read and the 20 bytes after it
    // go as a second message of 16404.
    auto run = run_reader({{16384, 0, true},
                           {16384, 0, true},
                           {16384, 0, true},
                           {16384, 0, true},
                           {16384, 0, true},
                           {20}},
                          0);
    std::vector<std::uint8_t> all;
    for (const auto &m : run.messages) all.insert(all.end(), m.begin(), m.end());
    ASSERT_EQ(all.size(), 16384u * 5 + 20);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Byte i must equal i mod 256, the counter the source wrote, whatever the message
        // boundaries.
        ASSERT_EQ(all[i], static_cast<std::uint8_t>(i)) << "at " << i;
    }
}

TEST(TerminalReader, ExitMessages) {
    struct Case {
        const char *name;
        Result<ExitStatus> outcome;
        nlohmann::ordered_json expected;
    };
    const Case cases[] = {
        {"clean exit",
         ExitStatus{0u, std::nullopt, true},
         {{"exited", true}, {"code", 0}, {"signal", nullptr}, {"success", true}}},
        {"exit 3",
         exit_status_from_wait(3 << 8),
         {{"exited", true}, {"code", 3}, {"signal", nullptr}, {"success", false}}},
        {"killed by signal 9",
         exit_status_from_wait(SIGKILL),
         {{"exited", true}, {"code", 1}, {"signal", "Killed"}, {"success", false}}},
        // Regression: a failed wait used to be reported as success, closing the pane silently.
        {"failed wait is no success",
         make_error("No child processes"),
         {{"exited", true}, {"code", nullptr}, {"signal", nullptr}, {"success", false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A single three-byte read, then end of input, so the only JSON message is the exit
        // message built from the scripted outcome.
        auto run = run_reader({{3}}, 0, c.outcome);
        ASSERT_EQ(run.json.size(), 1u);
        EXPECT_EQ(run.json[0], c.expected);
    }
    EXPECT_EQ(signal_description(200), "Signal 200");
}

} // namespace
} // namespace pendra::pty
