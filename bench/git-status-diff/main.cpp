// Times the status and diff commands on a repository of 50,000 files with 1,000 of them
// changed, beside plain `git status --porcelain=v2` and `git diff` on the same repository in
// the same run, and prints the ratios (the goal is at most 1.2). Usage:
//   git_status_diff [files] [changed] [rounds]
#include <sys/resource.h>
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

#include "git/status.hpp"
#include "hosts/process_run.hpp"

namespace fs = std::filesystem;
using namespace pendra;
using Clock = std::chrono::steady_clock;

namespace {

// Any failed step ends the whole benchmark with exit code 1, so a figure is printed only when
// every git command before it succeeded.
void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "git_status_diff: %s failed\n", what);
        std::exit(1);
    }
}

// Puts "-C dir" in front of the arguments so git runs inside the repository while this process
// keeps its own working directory. The vector is taken by value, so the caller's list is left
// unchanged.
void run(const fs::path &dir, std::vector<std::string> args, const char *what) {
    args.insert(args.begin(), {"-C", dir.string()});
    auto outcome = hosts::run_process({"git", args});
    must(outcome && outcome->success(), what);
}

// Runs body once per round with no warm-up and returns the middle of the sorted times. With 7
// rounds that is index 3, the fourth fastest. Rounds must be at least 1 for there to be a middle
// element.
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

// Peak resident memory, in MiB, of a child that runs body; the child starts as a copy of this
// process, so the peak of a child that does nothing is printed beside it.
double child_peak_mib(const std::function<void()> &body) {
    // Flushes stdout before forking so that output still in this process's buffer is not copied
    // into the child's buffer as well.
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        // The child runs body and leaves through _exit, which skips stdio flushing and atexit
        // handlers, so state copied from the parent is not torn down a second time.
        body();
        ::_exit(0);
    }
    int status = 0;
    // wait4 returns the child's own resource use. On Linux ru_maxrss is in KiB, so dividing by
    // 1024 gives MiB: 524,288 KiB becomes 512.0 MiB.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Makes a repository in a new folder with a single commit, named from the XXXXXX pattern in name.
// It then appends to tracked.txt, so the working tree always holds one tracked change besides
// whatever files the caller adds.
fs::path fresh_repo(const char *name) {
    std::string pattern = (fs::temp_directory_path() / name).string();
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    fs::path repo = pattern;
    run(repo, {"init", "-q", "-b", "main"}, "init");
    std::ofstream(repo / "tracked.txt") << "base\n";
    run(repo, {"add", "-A"}, "add");
    run(repo, {"commit", "-qm", "base"}, "commit");
    std::ofstream(repo / "tracked.txt", std::ios::app) << "changed\n";
    return repo;
}

// The diff with new files beside what git itself needs to find them: `git diff HEAD` and
// `git ls-files -o --exclude-standard` in the same run.
void untracked_case(const char *title, const fs::path &repo, int rounds) {
    const hosts::Place local{};
    const std::string dir = repo.string();
    // Both git commands are timed together because the call being compared reports tracked changes
    // and new files in a single answer.
    double git_alone = median_ms(rounds, [&] {
        run(repo, {"diff", "HEAD"}, "git diff");
        run(repo, {"ls-files", "-o", "--exclude-standard"}, "git ls-files");
    });
    std::size_t size = 0;
    double ours = median_ms(rounds, [&] {
        auto diff = git::worktree_diff(local, dir, "HEAD");
        must(bool(diff), "diff");
        // Keeps the size of the last answer, so the printed byte count describes what the timed
        // call returned.
        size = diff->size();
    });
    // The peaks are measured in separate children, so the call's memory does not raise this
    // process's own peak, which the later cases would otherwise carry.
    double idle = child_peak_mib([] {});
    double peak = child_peak_mib([&] { (void)git::worktree_diff(local, dir, "HEAD"); });
    std::printf("%s\n", title);
    std::printf("  git diff HEAD + git ls-files -o   %8.1f ms\n", git_alone);
    // The ratio divides our median by git's median. A value of 1.2 means the call took 20% longer
    // than the two git commands together.
    std::printf("  git_worktree_diff                 %8.1f ms   ratio %.2f (goal: at most 1.5), "
                "answer %zu bytes\n",
                ours, ours / git_alone, size);
    std::printf("  peak memory of the call           %8.1f MiB (a child doing nothing: %.1f MiB; "
                "the answer's cap: 0.25 MiB)\n",
                peak, idle);
}

} // namespace

int main(int argc, char **argv) {
    // Arguments are read with atoi, so a non-numeric argument gives 0. A changed count of 0 is
    // kept from dividing by zero by the max(changed, 1) below.
    int files = argc > 1 ? std::atoi(argv[1]) : 50'000;
    int changed = argc > 2 ? std::atoi(argv[2]) : 1'000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    double load[3] = {0, 0, 0};
    // The load average is printed first so that a slow figure can be read against how busy the
    // machine was.
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@test.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@test.invalid", 1);

    // The variables set just above switch off system and global git configuration and fix the
    // author and committer in this process's environment, so commits do not depend on the user's
    // own settings.
    std::string pattern = (fs::temp_directory_path() / "pendra-bench-git-XXXXXX").string();
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    fs::path repo = pattern;
    std::printf("repository: %d files in 100 folders, %d changed, median of %d rounds\n", files,
                changed, rounds);
    run(repo, {"init", "-q", "-b", "main"}, "init");
    // Files go round-robin into 100 folders: file i lands in d(i % 100). With 50,000 files each
    // folder gets 500, and each folder is created by its first file, where i is below 100.
    for (int i = 0; i < files; ++i) {
        fs::path folder = repo / ("d" + std::to_string(i % 100));
        if (i < 100)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"))
            << "line one of file " << i << "\nline two\n";
    }
    run(repo, {"add", "-A"}, "add");
    run(repo, {"commit", "-qm", "base"}, "commit");
    // The changes are made on a new branch named agent, so main still names the base commit that
    // status and diff compare against.
    run(repo, {"checkout", "-qb", "agent"}, "checkout");
    for (int i = 0; i < changed; ++i) {
        // Changed files are spread by a fixed stride. 50,000 files with 1,000 changes give a
        // stride of 50, touching f0, f50 … f49950, each in the folder d(n % 100) where it was
        // written.
        int n = i * (files / std::max(changed, 1));
        std::ofstream(repo / ("d" + std::to_string(n % 100)) / ("f" + std::to_string(n) + ".txt"),
                      std::ios::app)
            << "changed\n";
    }
    // One untimed status run warms the file cache and lets git refresh its index, so the first
    // timed round is not slower than the rest.
    run(repo, {"status", "--porcelain=v2"}, "warm-up status");

    const hosts::Place local{};
    const std::string dir = repo.string();
    double git_status = median_ms(rounds, [&] {
        run(repo, {"status", "--porcelain=v2"}, "git status");
    });
    double our_status = median_ms(rounds, [&] {
        // Only success is checked and the result is otherwise discarded, so the timing covers
        // producing the answer, not using it.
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
    // Removal errors are collected in ignored, so leftover files never stop the later cases.
    fs::remove_all(repo, ignored);

    // 500 small new files measure the cost of finding untracked files in a repository that
    // otherwise holds almost nothing.
    fs::path many = fresh_repo("pendra-bench-git-new-XXXXXX");
    for (int i = 0; i < 500; ++i)
        std::ofstream(many / ("new" + std::to_string(i) + ".txt")) << "new file " << i << "\n";
    untracked_case("500 small untracked files:", many, rounds);
    fs::remove_all(many, ignored);

    fs::path huge = fresh_repo("pendra-bench-git-huge-XXXXXX");
    {
        std::ofstream out(huge / "huge.log");
        std::string line = "a line of a large log file that nobody committed\n";
        std::string block;
        // Builds a block of whole lines that is at least 1 MiB, then writes it until 256 MiB is
        // reached. Because each write adds a whole block, the file ends at or slightly above 256
        // MiB.
        while (block.size() < (1u << 20))
            block += line;
        for (std::size_t written = 0; written < (256u << 20); written += block.size())
            out << block;
    }
    // One untracked file far larger than the 0.25 MiB answer cap shows the size of the answer and
    // the call's peak memory when the new content dwarfs any reply.
    untracked_case("one 256 MiB untracked file:", huge, rounds);
    fs::remove_all(huge, ignored);
    return 0;
}
