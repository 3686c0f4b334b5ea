// Speed of the editor core on a 64 MiB source file: open, one edit at the end and at the
// start, a 60-line highlighted window at the end (cold, warm and after an edit near the top),
// 100,000 typed characters undone again, and the whole text of documents of many short lines.
// Prints p50 and p95 of each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "document.hpp"
#include "highlight/viewport.hpp"

using namespace pendra::edit;
using Steady = std::chrono::steady_clock;

namespace {

// Measures the editor core (open_document, viewport, apply_edit, undo, text_range) on generated
// source text and prints sorted latencies. ms_since and report turn timings into p50, p95 and max
// rows; make_source writes the input files; in_child and median_run run opens in forked children
// so each open gets its own time and peak resident memory, compared with vim. main then reuses one
// open Document for every step in order, so each measurement sees the edits of the steps before
// it, and removes the temporary folder at the end.
double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void report(const char *what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // The index is q times the count, clamped to the last sample: with 5 samples p50 is index
        // 2 and p95 index 4, the same as the max.
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    std::printf("%-48s n=%-7zu p50 %10.4f ms   p95 %10.4f ms   max %10.4f ms\n", what,
                samples.size(), at(0.50), at(0.95), samples.back());
}

// TypeScript-like lines with comments, strings and a block comment now and then, up to
// exactly the size the editor accepts.
std::string make_source(std::size_t bytes) {
    const std::vector<std::string> lines = {
        "export function handle(request: Request, id: number): Promise<Result> {",
        "  const name = `user-${id}`; // the key in the cache",
        "  if (cache.has(name) && !request.force) return cache.get(name);",
        "  /* a block comment that",
        "     spans two lines */",
        "  let total = 0x1F + 3.14 * MAX_SIZE - values.length;",
        "  await store.write(name, { total, label: \"résumé ü\" });",
        "}",
        "",
    };
    std::string out;
    out.reserve(bytes);
    // Whole lines are appended until the size is reached or passed, then the resize cuts the last
    // one, so the text can end mid-line without a newline.
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += lines[i % lines.size()];
        out.push_back('\n');
    }
    out.resize(bytes);
    return out;
}

struct Run {
    double ms = 0;
    double peak_mib = 0;
};

// Runs body in a child process: its wall time and its peak resident memory.
Run in_child(const std::function<void()> &body) {
    // Flushed before the fork so nothing buffered in this process can also be written out from the
    // child's copy of the buffer.
    std::fflush(stdout);
    const auto start = Steady::now();
    // The time runs from before the fork until the child is reaped, so it includes creating and
    // ending the process; the idle run in open_beside_vim shows that part.
    pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    // ru_maxrss comes from wait4 for this child alone; on Linux it is in kilobytes, so dividing by
    // 1024 gives MiB.
    return {ms_since(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

Run median_run(int rounds, const std::function<void()> &body) {
    std::vector<Run> runs;
    for (int i = 0; i < rounds; ++i)
        runs.push_back(in_child(body));
    // Each field is sorted on its own, so the median time and the median peak can come from
    // different runs; with 5 runs each is the value at index 2.
    auto median = [&](auto field) {
        std::vector<double> values;
        for (const auto &run : runs)
            values.push_back(run.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&Run::ms), median(&Run::peak_mib)};
}

// Opening 16, 32 and 64 MiB beside `vim -es -c q!` on the same file, each in its own process,
// median of five: time (process start to end) and peak memory.
void open_beside_vim(const std::filesystem::path &dir) {
    const bool have_vim = std::system("command -v vim >/dev/null 2>&1") == 0;
    // A child that does nothing gives the floor of fork, exit and wait that every other figure in
    // this table includes.
    const Run idle = median_run(5, [] {});
    std::printf("open beside vim -es -c q! (own processes, median of 5; a process doing nothing: "
                "%.1f ms, %.1f MiB)\n",
                idle.ms, idle.peak_mib);
    std::printf("%-8s %10s %10s %7s %11s %11s %13s\n", "size", "ours", "vim", "ratio", "ours peak",
                "vim peak", "ours / file");
    for (std::size_t mib : {16, 32, 64}) {
        const std::string path = (dir / ("open-" + std::to_string(mib) + ".ts")).string();
        // mib << 20 is mib times 1,048,576 bytes, so 16 gives a 16 MiB file.
        std::ofstream(path, std::ios::binary) << make_source(mib << 20);
        const Run ours = median_run(5, [&] {
            auto doc = open_document(path, 1);
            if (!doc)
                ::_exit(1);
        });
        Run vim;
        if (have_vim)
            vim = median_run(5, [&] {
                // vim's input and outputs go to /dev/null; after exec the child is vim, so its
                // peak memory is vim's, and 127 is the exit only if the exec fails.
                int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execlp("vim", "vim", "-es", "-c", "q!", path.c_str(),
                         static_cast<char *>(nullptr));
                ::_exit(127);
            });
        std::printf("%3zu MiB %8.1fms %8.1fms %7.2f %7.1f MiB %7.1f MiB %13.2f\n", mib, ours.ms,
                    vim.ms, have_vim ? ours.ms / vim.ms : 0.0, ours.peak_mib, vim.peak_mib,
                    ours.peak_mib / static_cast<double>(mib));
        std::filesystem::remove(path);
    }
    if (!have_vim)
        std::printf("(vim is not installed: its columns are empty)\n");
}

} // namespace

int main(int argc, char **argv) {
    int opens = 5;
    // --opens is read only when it is the sole option with its value; anything else keeps 5
    // rounds.
    if (argc == 3 && std::string(argv[1]) == "--opens")
        opens = std::max(1, std::atoi(argv[2]));

    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::string pattern = (std::filesystem::temp_directory_path() / "pendra-bench-XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    open_beside_vim(dir);
    const std::string path = (dir / "big.ts").string();
    std::ofstream(path, std::ios::binary) << make_source(kMaxFileBytes);
    std::printf("file: %s, %llu bytes\n", path.c_str(),
                static_cast<unsigned long long>(kMaxFileBytes));

    std::vector<double> open_ms;
    std::vector<double> cold_ms;
    // Each round opens the file afresh, so the viewport after it is the first one on that document
    // and counts as cold.
    for (int i = 0; i < opens; ++i) {
        auto start = Steady::now();
        auto doc = open_document(path, 1);
        open_ms.push_back(ms_since(start));
        if (!doc) {
            std::fprintf(stderr, "open failed: %s\n", doc.error().c_str());
            return 1;
        }
        const std::size_t lines = line_count(*doc);
        start = Steady::now();
        // lines - 60 starts the window at the last 60 lines; fewer than 60 returned ends the run
        // with status 1.
        auto slice = viewport(*doc, lines - 60, 60);
        cold_ms.push_back(ms_since(start));
        if (slice.lines.size() != 60)
            return 1;
    }
    report("open 64 MiB", open_ms);
    report("viewport 60 lines at the end, cold", cold_ms);

    auto opened = open_document(path, 1);
    Document &doc = *opened;
    const std::size_t lines = line_count(doc);
    std::printf("lines: %zu\n", lines);
    // One untimed call so the loop below measures windows after this one.
    viewport(doc, lines - 60, 60);

    std::vector<double> warm_ms;
    for (int i = 0; i < 2000; ++i) {
        // i % 500 moves the top up to 499 lines above the last window, so windows overlap the
        // region near the end.
        const std::size_t top = lines - 60 - (i % 500);
        const auto start = Steady::now();
        viewport(doc, top, 60);
        warm_ms.push_back(ms_since(start));
    }
    report("viewport 60 lines near the end, cached", warm_ms);

    // A time of its own passed to apply_edit and undo, moved forward by fixed steps instead of
    // read from the wall clock.
    Clock::time_point clock{};
    std::vector<double> end_ms;
    for (int i = 0; i < 2000; ++i) {
        // The end is looked up again each round because every edit adds one character.
        const Position end = char_to_position(doc, doc.text.chars());
        clock += std::chrono::seconds(2);
        const auto start = Steady::now();
        auto r = apply_edit(doc, {end.line, end.ch, end.line, end.ch, "x"}, clock);
        end_ms.push_back(ms_since(start));
        if (!r)
            return 1;
    }
    report("one edit at the end", end_ms);

    std::vector<double> start_ms;
    for (int i = 0; i < 2000; ++i) {
        clock += std::chrono::seconds(2);
        const auto start = Steady::now();
        auto r = apply_edit(doc, {0, 0, 0, 0, "y"}, clock);
        start_ms.push_back(ms_since(start));
        if (!r)
            return 1;
    }
    report("one edit at the start", start_ms);

    std::vector<double> after_edit_ms;
    std::vector<double> after_edit_warm_ms;
    for (int i = 0; i < std::max(3, opens); ++i) {
        clock += std::chrono::seconds(2);
        if (!apply_edit(doc, {2, 0, 2, 0, "z"}, clock))
            return 1;
        const std::size_t n = line_count(doc);
        auto start = Steady::now();
        viewport(doc, n - 60, 60);
        after_edit_ms.push_back(ms_since(start));
        start = Steady::now();
        viewport(doc, n - 60, 60);
        after_edit_warm_ms.push_back(ms_since(start));
    }
    report("viewport at the end after an edit near the top", after_edit_ms);
    report("  the same window once more", after_edit_warm_ms);

    // Typing: 100,000 characters in the middle of the file, a line break every 80, each
    // keystroke 50 ms after the last; then everything undone.
    const std::size_t middle = line_count(doc) / 2;
    Position caret{middle, 0};
    std::vector<double> type_ms;
    const auto typing_start = Steady::now();
    for (int i = 0; i < 100'000; ++i) {
        clock += std::chrono::milliseconds(50);
        // Every 80th keystroke (i = 79, 159, …) is a line break, 1,250 in all.
        const char *text = (i % 80 == 79) ? "\n" : "k";
        const auto start = Steady::now();
        auto r = apply_edit(doc, {caret.line, caret.ch, caret.line, caret.ch, text}, clock);
        type_ms.push_back(ms_since(start));
        if (!r)
            return 1;
        // The next keystroke goes where apply_edit reports the caret after this one, which moves
        // it to the next line after a break.
        caret = {r->line, r->ch};
    }
    const double typing_total = ms_since(typing_start);
    report("typed character (100,000 in the middle)", type_ms);
    std::printf("%-48s %zu entries, %.1f ms in all\n", "  undo stack after typing",
                doc.undo_stack.size(), typing_total);
    std::vector<double> undo_ms;
    const auto undo_start = Steady::now();
    for (;;) {
        const auto start = Steady::now();
        // Undo runs until it reports nothing left; that last call is left out of the samples but
        // counted in the total.
        auto r = undo(doc, clock);
        if (!r)
            break;
        undo_ms.push_back(ms_since(start));
    }
    const double undo_total = ms_since(undo_start);
    report("undo of one entry", undo_ms);
    std::printf("%-48s %.1f ms in all\n", "  undo of everything", undo_total);

    // The whole text of documents of two-byte lines, as a copy of everything asks for it: the
    // cost follows the bytes, not one lookup per line.
    for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{kMaxFileBytes}}) {
        std::string short_lines;
        short_lines.reserve(bytes);
        // Two bytes a line and an even size make the text exactly that long: 1 MiB gives 524,288
        // lines.
        while (short_lines.size() < bytes)
            short_lines += "a\n";
        Document many = document_from_text("short.txt", 2, std::move(short_lines));
        std::vector<double> range_ms;
        for (int i = 0; i < 3; ++i) {
            const auto start = Steady::now();
            const std::string all = text_range(many, 0, 0, SIZE_MAX, SIZE_MAX);
            range_ms.push_back(ms_since(start));
            // The whole range is expected to be one byte shorter than the text, 1,048,575 for 1
            // MiB; any other length ends the run with status 1.
            if (all.size() + 1 != bytes)
                return 1;
        }
        const std::string what =
            "text range, whole document of " + std::to_string(line_count(many)) + " short lines";
        report(what.c_str(), range_ms);
    }

    std::filesystem::remove_all(dir);
    return 0;
}
