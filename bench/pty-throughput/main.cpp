// pty_throughput: how fast terminal output travels from a program on a pseudo-terminal
// through the session reader (terminal_reader_task) into a channel sender, and whether the
// reader's memory stays flat while a page reads slowly.
//
//   pty_throughput [--megabytes N] [--flood-seconds S]
//
// The throughput run has `cat` print an N MB text file (200 by default) made in a temporary
// folder. The flood run (S > 0) has `yes` write for S seconds while the sink takes one message
// per millisecond, and prints the resident memory every few seconds.
//
// Native side only: a sink sender stands for the page; the page's side of the channel is not
// measured here.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pty/pseudo_terminal.hpp"
#include "pty/terminal_reader.hpp"

namespace {

using namespace pendra;
using Steady = std::chrono::steady_clock;

// A ChannelSender that keeps nothing. JSON messages are accepted and dropped, and data messages
// only add to the byte and message counters, optionally after a fixed sleep that slows the reader
// down.
class SinkSender : public ipc::ChannelSender {
  public:
    explicit SinkSender(std::chrono::microseconds delay) : delay_(delay) {}
    bool send(const nlohmann::ordered_json &) override { return true; }
    // Runs on the reader thread. The sleep comes before counting, so with a delay of 1,000 µs each
    // message takes at least a millisecond and the reader delivers at most about 1,000 messages a
    // second.
    bool send_data(std::span<const std::uint8_t> bytes) override {
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        // Touch the bytes as a copy into the page would.
        checksum_ += bytes.empty() ? 0 : bytes.front() + bytes.back();
        // The counters are atomic because the main thread reads them while the reader thread adds
        // to them; checksum_ is touched only here.
        bytes_ += bytes.size();
        ++messages_;
        return true;
    }
    // closed() always answers false and close() does nothing, so from the reader's side the
    // channel never goes away.
    bool closed() const override { return false; }
    void close() override {}

    std::uint64_t bytes() const { return bytes_.load(); }
    std::uint64_t messages() const { return messages_.load(); }

  private:
    std::chrono::microseconds delay_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> messages_{0};
    std::uint64_t checksum_ = 0;
};

// Reads the current resident size from the VmRSS line of /proc/self/status, in KiB as that line
// gives it. strtol skips the spaces after the 6-character prefix. Returns -1 when no such line is
// found.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// On Linux getrusage gives the peak resident size in KiB. RUSAGE_CHILDREN covers only children
// that have been waited for.
long peak_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// What start hands back: the sink for reading the counters, the reader thread to join, and the
// child's process id for killing it.
struct Running {
    std::shared_ptr<SinkSender> sink;
    std::thread reader;
    std::uint32_t pid = 0;
};

Running start(const std::string &program, std::vector<std::string> args,
              std::chrono::microseconds delay) {
    auto pair = pty::open_pty({50, 200, 0, 0});
    // A failure to open the pseudo-terminal, to spawn the program or to set up the reader ends the
    // run with exit code 1.
    if (!pair) {
        std::fprintf(stderr, "open_pty: %s\n", pair.error().c_str());
        std::exit(1);
    }
    pty::ShellCommand command;
    command.program = program;
    command.args = std::move(args);
    command.environment = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    command.home_folder = "/";
    auto child = pair->device.spawn(command);
    if (!child) {
        std::fprintf(stderr, "spawn %s: %s\n", program.c_str(), child.error().c_str());
        std::exit(1);
    }
    { pty::DeviceSide released = std::move(pair->device); }
    auto control = pty::ReaderControl::make();
    auto reader_fd = pair->controller.clone_reader();
    if (!control || !reader_fd) {
        std::fprintf(stderr, "reader set-up failed\n");
        std::exit(1);
    }
    Running running;
    running.sink = std::make_shared<SinkSender>(delay);
    running.pid = (*child)->pid();
    // The parts sit in a shared_ptr so the lambda can be copied into std::thread, while the single
    // ReaderParts is moved into terminal_reader_task only once.
    auto parts = std::make_shared<pty::ReaderParts>();
    parts->source = std::make_unique<pty::TerminalByteSource>(
        std::move(*reader_fd), *control, running.pid, std::chrono::milliseconds(1000));
    parts->sender = running.sink;
    parts->interrupt_until_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    parts->child = std::move(*child);
    // The controller side stays open in the reader's own handle; this one is closed here.
    running.reader = std::thread(
        [parts, keep = std::make_shared<pty::ControllerSide>(std::move(pair->controller))] {
            pty::terminal_reader_task(std::move(*parts));
        });
    // The reader thread is still running when start returns. The caller must join running.reader
    // before the Running value is destroyed, because destroying a joinable std::thread terminates
    // the program.
    return running;
}

void throughput(int megabytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    std::filesystem::path folder = pattern;
    std::filesystem::path file = folder / "output.txt";
    {
        // Text like a build log: numbered lines of ASCII with a colour sequence now and then.
        std::ofstream out(file, std::ios::binary);
        std::string line;
        std::uint64_t written = 0;
        // The target is in decimal megabytes, so 200 gives 200,000,000 bytes. Lines are written
        // whole, so the file ends with the first line that reaches or passes the target.
        const std::uint64_t target = static_cast<std::uint64_t>(megabytes) * 1000 * 1000;
        for (std::uint64_t n = 0; written < target; ++n) {
            line = "[" + std::to_string(n) + "] \x1b[32mok\x1b[0m compiling src/module_" +
                   std::to_string(n % 977) + ".cpp -> build/obj/module_" + std::to_string(n % 977) +
                   ".o (warnings: 0)\n";
            out << line;
            written += line.size();
        }
    }
    auto file_bytes = std::filesystem::file_size(file);

    // The clock starts before start, so the time includes spawning cat and setting up the reader,
    // and it stops when the reader task returns and the join completes.
    auto started = Steady::now();
    Running running = start("/bin/cat", {file.string()}, std::chrono::microseconds(0));
    running.reader.join();
    double seconds = std::chrono::duration<double>(Steady::now() - started).count();
    std::filesystem::remove_all(folder);

    // The rate uses the bytes the sink received rather than the file size, so the CR LF
    // translation on the terminal counts toward it.
    double mb = static_cast<double>(running.sink->bytes()) / 1e6;
    std::printf(
        "throughput: cat of a %.0f MB text file through a pseudo-terminal into the reader\n",
        static_cast<double>(file_bytes) / 1e6);
    std::printf("  bytes received   %llu (line feeds become CR LF on the terminal)\n",
                static_cast<unsigned long long>(running.sink->bytes()));
    std::printf("  time             %.3f s\n", seconds);
    std::printf("  rate             %.1f MB/s\n", mb / seconds);
    std::printf("  messages         %llu (average %.0f bytes, at most %zu)\n",
                static_cast<unsigned long long>(running.sink->messages()),
                static_cast<double>(running.sink->bytes()) /
                    static_cast<double>(std::max<std::uint64_t>(1, running.sink->messages())),
                pty::kMaxBatch);
    std::printf("  peak RSS         reader process %ld KiB, cat %ld KiB\n", peak_kib(RUSAGE_SELF),
                peak_kib(RUSAGE_CHILDREN));
}

void flood(int seconds) {
    std::printf("flood: yes for %d s while the sink takes one message per millisecond\n", seconds);
    long before = resident_kib();
    auto started = Steady::now();
    Running running = start("/usr/bin/yes", {}, std::chrono::microseconds(1000));
    // Samples about six times. With 20 seconds the step is 3, so it sleeps six times for 3 s and
    // then once for 2 s when at reaches 18, keeping the total at S. Below 6 seconds the step is 1.
    const int step = std::max(1, seconds / 6);
    for (int at = 0; at < seconds; at += step) {
        std::this_thread::sleep_for(std::chrono::seconds(std::min(step, seconds - at)));
        double elapsed = std::chrono::duration<double>(Steady::now() - started).count();
        std::printf("  %5.1f s  RSS %ld KiB  received %.1f MB in %llu messages\n", elapsed,
                    resident_kib(), static_cast<double>(running.sink->bytes()) / 1e6,
                    static_cast<unsigned long long>(running.sink->messages()));
        std::fflush(stdout);
    }
    // yes never ends on its own, so it is killed before waiting for the reader thread.
    kill(static_cast<pid_t>(running.pid), SIGKILL);
    running.reader.join();
    std::printf("  RSS before %ld KiB, after %ld KiB, peak %ld KiB\n", before, resident_kib(),
                peak_kib(RUSAGE_SELF));
}

} // namespace

int main(int argc, char **argv) {
    int megabytes = 200;
    int flood_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A flag with no value after it, or any other argument, prints the usage line and returns
        // 2. Passing --megabytes 0 skips the throughput run.
        if (arg == "--megabytes" && i + 1 < argc) megabytes = std::atoi(argv[++i]);
        else if (arg == "--flood-seconds" && i + 1 < argc) flood_seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: pty_throughput [--megabytes N] [--flood-seconds S]\n");
            return 2;
        }
    }
    std::printf("pty_throughput: native side only; a sink sender stands for the page\n");
    if (megabytes > 0) throughput(megabytes);
    if (flood_seconds > 0) flood(flood_seconds);
    return 0;
}
