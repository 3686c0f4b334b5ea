// Sealing and opening 1 MiB natively (OpenSSL's AES-256-GCM, one call per buffer): MB/s, the
// median of the rounds, with the fastest and the slowest.
//
//   build/bench/sealed-storage/sealed_storage_bench [MiB=1] [rounds=200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "secrets/envelope.hpp"

using namespace pendra::secrets;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, std::vector<double> seconds, double megabytes) {
    std::sort(seconds.begin(), seconds.end());
    double median = seconds[seconds.size() / 2];
    std::printf("  %-5s %8.1f MB/s median (%.1f fastest, %.1f slowest), %.3f ms per call\n", what,
                megabytes / median, megabytes / seconds.front(), megabytes / seconds.back(), median * 1000);
}

} // namespace

int main(int argc, char** argv) {
    // With no arguments, 1 MiB is sealed 200 times. rounds must be at least 1 for report to have a
    // median.
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    DataKey key{};
    // The key is filled with a fixed pattern, so every run seals with the same key.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 7);
    std::string text(mib * 1024 * 1024, '\0');
    // The text cycles through 'a' to 'z', so its content is known and can be compared after
    // opening.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

    std::vector<double> seal_times, open_times;
    for (int round = 0; round < rounds; ++round) {
        // Three clock readings time sealing and opening separately in each round, and the check
        // comes after the readings, so comparing the text is not counted in either time.
        auto started = Clock::now();
        auto sealed = seal(key, text);
        auto sealed_at = Clock::now();
        auto opened = open_sealed(key, *sealed);
        auto opened_at = Clock::now();
        // The opened text must match the original byte for byte; otherwise the program stops with
        // exit code 1 and prints no figures.
        if (!sealed || !opened || *opened != text) {
            std::fprintf(stderr, "round %d did not give the text back\n", round);
            return 1;
        }
        seal_times.push_back(std::chrono::duration<double>(sealed_at - started).count());
        open_times.push_back(std::chrono::duration<double>(opened_at - sealed_at).count());
    }
    double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf("sealed storage, native: %zu MiB, %d rounds\n", mib, rounds);
    report("seal", seal_times, megabytes);
    report("open", open_times, megabytes);
    return 0;
}
