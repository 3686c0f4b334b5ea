/*
 * Implements the automation facility's stream command. It reads a channel, a byte total and a
 * chunk size from the invocation, spawns the work on the blocking pool and resolves the call with
 * null right away. The task then sends the generated bytes through the channel in pieces and ends
 * with a JSON summary of the count, elapsed seconds and peak resident memory.
 */
#include "commands/automation_facility.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/args.hpp"
#include "runtime/runtime.hpp"

namespace pendra::commands {
namespace {

// Returns the VmHWM value from /proc/self/status in kilobytes, or 0 when the file or the line is
// missing. stol skips the spaces after the label and stops at the unit, so "VmHWM:   5120 kB"
// gives 5120.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

class AutomationFacility : public platform::Facility {
  public:
    std::string_view name() const override { return kAutomationFacility; }

    bool handle(std::string_view command, ipc::Invocation& invocation, const platform::ScopeLists&) override {
        if (command != "stream") return false;
        auto sender = ipc::channel().extract(invocation);
        auto total = ipc::u64("bytes").extract(invocation);
        auto chunk = ipc::u32("chunk").extract(invocation);
        if (!sender || !total || !chunk || *chunk == 0) {
            // Reports the first failing argument in the order channel, bytes, chunk. A chunk that
            // was read but is 0 gets its own message.
            invocation.reject(!sender ? sender.error() : !total ? total.error() : chunk ? "chunk must be above 0" : chunk.error());
            return true;
        }
        // The sender blocks while the page is behind, so the work runs on the blocking pool.
        runtime::Runtime::shared().spawn_blocking(
            [sender = std::move(sender).value(), total = *total, chunk = *chunk] {
                auto started = std::chrono::steady_clock::now();
                std::vector<std::uint8_t> buffer(chunk);
                std::uint64_t sent = 0;
                while (sent < total) {
                    // The last piece is the remainder: 10 bytes in chunks of 4 go out as 4, 4 and
                    // 2. The pattern uses the overall index sent + i, so it runs on across pieces.
                    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - sent));
                    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(((sent + i) * 31 + 7) % 251);
                    // A failed send ends the task without sending the summary.
                    if (!sender->send_data(std::span(buffer).first(size))) return;
                    sent += size;
                }
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                sender->send({{"done", true}, {"bytes", sent}, {"seconds", seconds}, {"peakRssKb", peak_rss_kb()}});
            });
        // The answer carries no data; results arrive only on the channel.
        invocation.resolve(nullptr);
        return true;
    }
};

} // namespace

std::shared_ptr<platform::Facility> make_automation_facility() { return std::make_shared<AutomationFacility>(); }

} // namespace pendra::commands
