// editor_list_files on two trees, until the 20,000-file limit and as a full walk, each beside
// `rg --files` on the same tree in the same run: a generated one (about 208,000 files over 12
// levels with ignore files at several levels) and a real one, a git repository holding
// hard-linked copies of /usr/include, /usr/share and /usr/lib (copied when linking is refused)
// with a top-level .gitignore. Prints median and p95 of several rounds and the ratio to ripgrep.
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

// The real tree: system folders as they are, in a repository with ignore rules of the usual
// kind. Hard links cost no space; a file system that refuses them gets copies.
std::size_t build_real_tree(const fs::path &root) {
    fs::create_directories(root);
    run_quiet({"git", "-C", root.string(), "init", "-q"});
    for (const char *folder : {"/usr/include", "/usr/share", "/usr/lib"}) {
        std::string target = (root / fs::path(folder).filename()).string();
        std::string link = "cp -al '" + std::string(folder) + "' '" + target + "' 2>/dev/null";
        if (std::system(link.c_str()) != 0) {
            fs::remove_all(target);
            std::string copy = "cp -a '" + std::string(folder) + "' '" + target + "' 2>/dev/null";
            (void)std::system(copy.c_str());
        }
    }
    std::ofstream(root / ".gitignore") << "*.pyc\n__pycache__/\n*.a\n*.o\n/share/locale/\n"
                                          "/lib/**/*.so.*\n!/lib/x86_64-linux-gnu/*.so.*\n";
    std::ofstream(root / "share/doc/.gitignore") << "*.gz\n!copyright\n";
    std::size_t files = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        files += it->is_symlink(error) ? 0 : (it->is_regular_file(error) ? 1 : 0);
    return files;
}

void compare(const char *title, const fs::path &root, int rounds) {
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
    std::printf("%s\nlisted until the limit: %zu files; full walk: %zu files\n", title, limited,
                full);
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
    row("full walk (goal: ratio <= 1)", ours_full, rg_full);
    if (!have_rg)
        std::printf("(ripgrep not installed: bench/file-listing/run.sh installs it)\n");
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    fs::path base =
        fs::temp_directory_path() / ("pendra-listing-bench-" + std::to_string(::getpid()));
    fs::path generated = base / "generated";
    int files = 0;
    auto built = Clock::now();
    build_tree(generated, 0, files);
    std::printf("generated tree: %d files in %.0f ms\n", files, milliseconds(Clock::now() - built));
    built = Clock::now();
    fs::path real = base / "real";
    std::size_t real_files = build_real_tree(real);
    std::printf(
        "real tree: %zu files in %.0f ms%s\n", real_files, milliseconds(Clock::now() - built),
        real_files < 100000 ? " (fewer than 100,000: this system has small /usr folders)" : "");
    compare("generated tree", generated, rounds);
    compare("real tree", real, rounds);
    fs::remove_all(base);
}
