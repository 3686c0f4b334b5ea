// Times the status and diff commands on a repository of 50,000 files with 1,000 of them
// changed, beside plain `git status --porcelain=v2` and `git diff` on the same repository in
// the same run, and prints the ratios (the goal is at most 1.2). Usage:
//   git_status_diff [files] [changed] [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/status.hpp"
#include "hosts/process_run.hpp"

namespace fs = std::filesystem;
using namespace pendra;
using Clock = std::chrono::steady_clock;

namespace {

void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "git_status_diff: %s failed\n", what);
        std::exit(1);
    }
}

void run(const fs::path &dir, std::vector<std::string> args, const char *what) {
    args.insert(args.begin(), {"-C", dir.string()});
    auto outcome = hosts::run_process({"git", args});
    must(outcome && outcome->success(), what);
}

template <typename F> double median_ms(int rounds, F body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 50'000;
    int changed = argc > 2 ? std::atoi(argv[2]) : 1'000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@test.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@test.invalid", 1);

    std::string pattern = (fs::temp_directory_path() / "pendra-bench-git-XXXXXX").string();
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    fs::path repo = pattern;
    std::printf("repository: %d files in 100 folders, %d changed, median of %d rounds\n", files,
                changed, rounds);
    run(repo, {"init", "-q", "-b", "main"}, "init");
    for (int i = 0; i < files; ++i) {
        fs::path folder = repo / ("d" + std::to_string(i % 100));
        if (i < 100)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"))
            << "line one of file " << i << "\nline two\n";
    }
    run(repo, {"add", "-A"}, "add");
    run(repo, {"commit", "-qm", "base"}, "commit");
    run(repo, {"checkout", "-qb", "agent"}, "checkout");
    for (int i = 0; i < changed; ++i) {
        int n = i * (files / std::max(changed, 1));
        std::ofstream(repo / ("d" + std::to_string(n % 100)) / ("f" + std::to_string(n) + ".txt"),
                      std::ios::app)
            << "changed\n";
    }
    run(repo, {"status", "--porcelain=v2"}, "warm-up status");

    const hosts::Place local{};
    const std::string dir = repo.string();
    double git_status = median_ms(rounds, [&] {
        run(repo, {"status", "--porcelain=v2"}, "git status");
    });
    double our_status = median_ms(rounds, [&] {
        must(bool(git::worktree_status(local, dir, std::string("main"))), "status");
    });
    double git_diff = median_ms(rounds, [&] { run(repo, {"diff", "main"}, "git diff"); });
    double our_diff =
        median_ms(rounds, [&] { must(bool(git::worktree_diff(local, dir, "main")), "diff"); });

    std::printf("git status --porcelain=v2   %8.1f ms\n", git_status);
    std::printf("git_worktree_status (base)  %8.1f ms   ratio %.2f\n", our_status,
                our_status / git_status);
    std::printf("git diff main               %8.1f ms\n", git_diff);
    std::printf("git_worktree_diff           %8.1f ms   ratio %.2f\n", our_diff,
                our_diff / git_diff);
    std::error_code ignored;
    fs::remove_all(repo, ignored);
    return 0;
}
