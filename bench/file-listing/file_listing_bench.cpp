// editor_list_files on a generated tree: about 208,000 files over 12 levels with ignore files at
// several levels, until the 20,000-file limit and as a full walk, each beside `rg --files` on the
// same tree in the same run. Prints median and p95 of several rounds and the ratio to ripgrep.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fileops/file_listing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 12 levels; each folder holds files and (above the last level) two sub-folders, with ignore
// files every third level. 2^12 - 1 = 4,095 folders with ~50 files each: ~208,000 files.
void build_tree(const fs::path &folder, int level, int &files) {
    fs::create_directories(folder);
    for (int i = 0; i < 50; ++i) {
        const char *extension = i % 10 == 0 ? ".log" : (i % 7 == 0 ? ".tmp" : ".rs");
        std::ofstream(folder / ("file" + std::to_string(i) + extension)) << "x";
        ++files;
    }
    if (level % 3 == 0)
        std::ofstream(folder / ".gitignore") << "*.log\n!file0.log\n/cache/\n";
    if (level == 6)
        std::ofstream(folder / ".ignore") << "*.tmp\n";
    if (level == 11)
        return;
    build_tree(folder / ("a" + std::to_string(level)), level + 1, files);
    build_tree(folder / ("b" + std::to_string(level)), level + 1, files);
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median = 0, p95 = 0;
};

Figures measure(int rounds, const std::function<void()> &work) {
    std::vector<double> times;
    work(); // warm the page cache
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(milliseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

void run_quiet(const std::vector<std::string> &args) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    fs::path root =
        fs::temp_directory_path() / ("pendra-listing-bench-" + std::to_string(::getpid()));
    int files = 0;
    auto built = Clock::now();
    build_tree(root, 0, files);
    std::printf("tree: %d files in %.0f ms\n", files, milliseconds(Clock::now() - built));

    auto env = pendra::edit::process_environment();
    pendra::edit::ExcludesFileLookup no_global = [] { return std::optional<std::string>(); };
    std::size_t limited = 0, full = 0;
    Figures ours_limited = measure(rounds, [&] {
        limited = pendra::edit::list_files(root.string(), 20000, env, no_global)->size();
    });
    Figures ours_full = measure(rounds, [&] {
        full = pendra::edit::walk_files(root.string(), SIZE_MAX, env, no_global)->size();
    });
    bool have_rg = std::system("command -v rg >/dev/null 2>&1") == 0;
    Figures rg_limited, rg_full;
    if (have_rg) {
        // ripgrep has no file limit of its own; `head` ends it after 20,000 lines, as a limit
        // would.
        std::string limited_command =
            "cd '" + root.string() + "' && rg --files | head -n 20000 >/dev/null";
        rg_limited = measure(rounds, [&] { std::system(limited_command.c_str()); });
        rg_full = measure(rounds, [&] { run_quiet({"rg", "--files", root.string()}); });
    }
    std::printf("listed until the limit: %zu files; full walk: %zu files\n", limited, full);
    std::printf("%-28s %10s %10s %10s %10s %8s\n", "", "ours p50", "ours p95", "rg p50", "rg p95",
                "ratio");
    auto row = [&](const char *name, Figures ours, Figures rg) {
        if (have_rg)
            std::printf("%-28s %8.1fms %8.1fms %8.1fms %8.1fms %8.2f\n", name, ours.median,
                        ours.p95, rg.median, rg.p95, ours.median / rg.median);
        else
            std::printf("%-28s %8.1fms %8.1fms %10s %10s %8s\n", name, ours.median, ours.p95, "-",
                        "-", "-");
    };
    row("limit 20,000", ours_limited, rg_limited);
    row("full walk", ours_full, rg_full);
    if (!have_rg)
        std::printf("(ripgrep not installed: bench/file-listing/run.sh installs it)\n");
    fs::remove_all(root);
}
