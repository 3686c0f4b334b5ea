// What one application_log_write costs the thread that runs it (the main thread, since the
// command is synchronous): the command row with its argument extraction, check, cleaning,
// mirror, append and device flush. Also the pieces, to show where the time goes.
//
//   app_log_write_bench [--dir FOLDER] [--count N]
//
// The log goes to a fresh folder inside FOLDER (default: the working folder), which is
// removed afterwards; the flush costs what that folder's device costs. Standard error (the
// mirror of warn lines) is sent to /dev/null while measuring.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "commands/log_commands.hpp"
#include "ipc/state_registry.hpp"
#include "ipc/test_support.hpp"
#include "log/app_log.hpp"
#include "log/log_startup.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p95, p99, max;
};

Figures measure(int count, const std::function<void()>& once) {
    for (int i = 0; i < 20; ++i) once(); // warm caches and the file's metadata
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        once();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    return {at(0.5), at(0.95), at(0.99), micros.back()};
}

void print(const char* name, const Figures& f) {
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f\n", name, f.median, f.p95, f.p99, f.max);
}

} // namespace

int main(int argc, char** argv) {
    fs::path base = fs::current_path();
    int count = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string pattern = (base / "pendra-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = pattern;
    fs::path file = folder / "pendra" / "pendra.log";

    struct statfs info {};
    ::statfs(folder.c_str(), &info);
    std::printf("log file: %s (file system type 0x%lx)\n", file.c_str(),
                static_cast<unsigned long>(info.f_type));
    std::printf("%d writes each; microseconds on the calling thread\n\n", count);
    std::printf("%-44s %10s %10s %10s %10s\n", "", "median", "p95", "p99", "max");

    pendra::ipc::StateRegistry states;
    states.manage(std::make_shared<pendra::state::AppLog>(pendra::app_log::make_app_log(file)));
    const auto& log = *states.get<pendra::state::AppLog>();
    // What the interface forwards: a warning with a sentence or two of text.
    const std::string message =
        "[terminal] WebGL context lost while drawing pane 3f2a; falling back to the canvas "
        "renderer after 2 attempts (gpu process restarted)";
    const pendra::ipc::Json payload = {
        {"level", "warn"}, {"source", "ui.terminal"}, {"message", message}};

    int saved_stderr = ::dup(2);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);

    auto row = pendra::commands::application_log_write_row();
    Figures command = measure(count, [&] {
        auto answer = std::make_shared<pendra::ipc::testing::Answer>();
        auto invocation =
            pendra::ipc::testing::make_invocation("application_log_write", payload, answer);
        invocation.set_states(&states);
        row.run(invocation);
    });
    Figures write = measure(
        count, [&] { (void)pendra::app_log::write_log_line(log, "warn", "ui.terminal", message); });
    Figures format = measure(count, [&] {
        (void)pendra::app_log::format_line("warn", "ui.terminal", message,
                                           pendra::app_log::now_millis());
    });
    // The flush alone, on the same file.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    Figures flush = measure(count, [&] {
        (void)!::write(fd, "x\n", 2);
        ::fsync(fd);
    });
    ::close(fd);

    ::dup2(saved_stderr, 2);
    print("application_log_write (command row)", command);
    print("write_log_line", write);
    print("  of which check, clean and format", format);
    print("  of which one write + fsync", flush);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
