// How transcripts slow an agent that prints fast: a stand-in agent prints 20 MiB (printable
// lines) as fast as its terminal takes them, through agent_spawn with its reader and waiter
// threads, once with no transcript, once plain and once sealed. For each: the time from the
// launch until `agent:exit`, the bytes this process wrote to files per byte of output, and
// whether the transcript read back equals the marker and the tail of the output. Also what
// sealing the whole transcript again for every chunk (read, open, seal, write, flush, rename)
// would cost, measured on a few hundred chunks at the cap and scaled to the same output.
//
//   agent_output_bench [--dir FOLDER] [--mib N]
//
// Everything goes to a fresh folder inside FOLDER (default: the working folder), removed at
// the end; flushes cost what that folder's device costs.
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "agent/agent_process.hpp"
#include "agent/events.hpp"
#include "agent/transcript.hpp"
#include "core/app_data_folder.hpp"
#include "core/whole_file.hpp"
#include "platform/headless/headless_shell.hpp"
#include "secrets/envelope.hpp"
#include "secrets/key_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps only what the figures need: the joined output and the exit.
class CountingShell : public pendra::platform::headless::HeadlessShell {
  public:
    void emit(std::string_view, std::string_view event, const pendra::ipc::Json &payload) override {
        std::lock_guard guard(lock_);
        if (event == pendra::agents::kAgentOutputEvent) {
            output_ += payload["data"].get_ref<const std::string &>();
        } else if (event == pendra::agents::kAgentExitEvent) {
            exited_ = true;
            changed_.notify_all();
        }
    }
    std::string wait_for_exit() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return exited_; });
        exited_ = false;
        return std::move(output_);
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool exited_ = false;
};

// Bytes this process has handed to write calls so far (the kernel adds those of reaped
// children, so the agent's own output is in it too; the run without a transcript shows that
// part).
long long written_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return 0;
}

pendra::secrets::DataKey bench_key() {
    pendra::secrets::DataKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

std::string filesystem_name(const fs::path &folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return "unknown";
    switch (info.f_type) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0x794C7630:
        return "overlayfs";
    default:
        return "other";
    }
}

} // namespace

int main(int argc, char **argv) {
    fs::path base = fs::current_path();
    std::size_t mib = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoul(argv[i + 1], nullptr, 10);
    }
    std::string pattern = (base / "agent-output-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path root = pattern;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    // The output: printable lines of random letters.
    {
        std::mt19937 random(42);
        std::ofstream data(root / "output.txt", std::ios::binary);
        std::string line(99, 'x');
        for (std::size_t written = 0; written < mib * 1024 * 1024; written += 100) {
            for (auto &c : line)
                c = static_cast<char>('a' + random() % 26);
            data << line << '\n';
        }
    }
    std::ofstream(root / "bin" / "claude") << "#!/bin/sh\nexec cat \"$BENCH_OUTPUT\"\n";
    fs::permissions(root / "bin" / "claude", fs::perms::owner_all);
    std::ofstream(root / "home" / ".profile")
        << "PATH='" << (root / "bin").string() << "':\"$PATH\"; export PATH\n";
    ::setenv("HOME", (root / "home").c_str(), 1);
    pendra::set_app_data_folder(root / "data");

    std::printf("agent printing %zu MiB on %s (%s)\n", mib, root.c_str(),
                filesystem_name(root).c_str());
    std::printf("%-8s %12s %18s %22s\n", "mode", "to exit (s)", "file bytes/byte",
                "transcript = tail");
    double off_seconds = 0;
    double off_per_byte = 0;
    for (std::string mode : {"off", "plain", "sealed"}) {
        CountingShell shell;
        pendra::state::AppState state;
        pendra::agents::SpawnRequest request;
        // An id no transcript file can have: the agent runs without one.
        request.workspace_id = mode == "off" ? "no transcript" : "bench-" + mode;
        request.binary = "claude";
        request.cwd = root.string();
        request.env = {{"BENCH_OUTPUT", (root / "output.txt").string()}};
        request.encrypt_transcripts = mode == "sealed";
        long long before = written_bytes();
        auto start = Clock::now();
        auto pid = pendra::agents::agent_spawn(shell, state, request,
                                               [] { return pendra::Result(bench_key()); });
        if (!pid) {
            std::printf("%s: %s\n", mode.c_str(), pid.error().c_str());
            return 1;
        }
        std::string output = shell.wait_for_exit();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double per_byte =
            static_cast<double>(written_bytes() - before) / static_cast<double>(output.size());
        std::string verdict = "-";
        if (mode != "off") {
            auto path = pendra::agents::transcript_path(request.workspace_id);
            auto text = pendra::agents::read_transcript_text(
                *path, [] { return pendra::Result(bench_key()); });
            std::string marker(pendra::agents::kTranscriptTrimMarker);
            bool same = text && text->starts_with(marker) &&
                        text->size() - marker.size() >= pendra::agents::kTranscriptKeepBytes &&
                        output.ends_with(std::string_view(*text).substr(marker.size()));
            verdict = same ? "yes (" + std::to_string(text->size()) + " bytes)" : "NO";
        }
        if (mode == "off") {
            off_seconds = seconds;
            off_per_byte = per_byte;
        }
        std::printf("%-8s %12.3f %18.3f %22s", mode.c_str(), seconds, per_byte - off_per_byte,
                    verdict.c_str());
        if (mode != "off")
            std::printf("   %.2fx of off", seconds / off_seconds);
        std::printf("\n");
    }

    // The straightforward sealed append: the whole transcript read, opened, sealed, written
    // to a sibling, flushed and renamed for every chunk, at the cap where each costs most.
    {
        const std::size_t chunk = 4095; // what one read of a busy terminal brings here
        const int rounds = 200;
        auto key = bench_key();
        fs::path file = root / "rewrite.log";
        std::string content(pendra::agents::kTranscriptCapBytes - 64 * 1024, 'r');
        (void)pendra::secrets::write_file_atomically(file, *pendra::secrets::seal(key, content));
        long long before = written_bytes();
        auto start = Clock::now();
        std::string piece(chunk, 'p');
        for (int i = 0; i < rounds; ++i) {
            auto old = pendra::read_whole_file(file);
            auto opened = pendra::secrets::open_sealed(key, old.bytes);
            std::string next = std::move(*opened);
            if (next.size() + piece.size() > pendra::agents::kTranscriptCapBytes) {
                next = std::string(pendra::agents::kTranscriptTrimMarker) +
                       next.substr(next.size() - pendra::agents::kTranscriptKeepBytes);
            }
            next += piece;
            (void)pendra::secrets::write_file_atomically(file, *pendra::secrets::seal(key, next));
        }
        double per_chunk = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
        double per_byte = static_cast<double>(written_bytes() - before) / (rounds * chunk);
        double chunks = static_cast<double>(mib * 1024 * 1024) / chunk;
        std::printf("rewrite per chunk (%d chunks of %zu bytes near the cap): %.2f ms a chunk, "
                    "%.0f bytes written per byte; for %zu MiB about %.1f s of writing alone\n",
                    rounds, chunk, per_chunk * 1000, per_byte, mib, per_chunk * chunks);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
