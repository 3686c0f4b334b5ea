/*
 * Detects a worktree's install steps by testing files on the target host, then runs each step
 * there through a shell. Its stdout and stderr go through pipes to two reader threads that cut
 * lines and hand them to the sink while the calling thread waits for the child. bootstrap_run
 * wraps each step in coloured progress lines with whole-second timings and carries on after a
 * nonzero exit, but a step that cannot be started or waited for ends the run with an error. The
 * sink is called from both reader threads at once, so it must be thread-safe.
 */
#include "core/signal_stack.hpp"
#include "agent_store/bootstrap.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/os_error.hpp"
#include "core/process_start.hpp"
#include "core/utf8.hpp"

namespace pendra::agent_store {
namespace {

// SGR colours of the progress lines (ECMA-48): cyan, green, red, then the reset.
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// The reset is appended so the colour does not spill into the output lines that follow.
std::string coloured(std::string_view colour, const std::string &text) {
    return std::string(colour) + text + std::string(kReset);
}

// Lock files of the JavaScript package managers, in the order they decide.
struct JsLock {
    const char *file;
    const char *command;
};
// The first lock file found wins, so the two bun files outrank the pnpm and yarn locks. When none
// is present, "npm install" is used.
constexpr JsLock kJsLocks[] = {
    {"bun.lockb", "bun install"},
    {"bun.lock", "bun install"},
    {"pnpm-lock.yaml", "pnpm install --frozen-lockfile"},
    {"yarn.lock", "yarn install --frozen-lockfile"},
};

// Splits a pipe's bytes into lines at LF (a CR before it dropped) and hands each to the sink
// as text; bytes that are not UTF-8 become U+FFFD rather than costing the line. A last line
// without LF is delivered at the end.
void read_lines(int fd, std::string_view stream, const LineSink &sink) {
    std::string pending;
    char buffer[kBootstrapReadBytes];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Reads interrupted by a signal are retried. Any other error is treated like EOF, after
        // which the remaining partial line is still delivered.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos;
             start = newline + 1) {
            std::size_t end = newline;
            // A CR is dropped only when it sits directly before the LF. "\r\n" alone yields an
            // empty line.
            if (end > start && pending[end - 1] == '\r')
                --end;
            sink(stream, utf8::decode_lossy(std::string_view(pending).substr(start, end - start)));
        }
        // Only the consumed lines are erased, once per read, leaving just the unfinished tail.
        pending.erase(0, start);
    }
    if (!pending.empty())
        sink(stream, utf8::decode_lossy(pending));
    ::close(fd);
}

struct StepOutcome {
    int exit_code = -1; // -1 when ended by a signal
};

// The step runs as "cd <quoted worktree> && <command>" inside the host's shell. A failed cd
// therefore skips the command, and quoting keeps paths with quotes, spaces or $ intact. Stdin is
// /dev/null so an install never waits for input.
Result<StepOutcome> run_step(const hosts::Place &place, const std::string &worktree_path,
                             const BootstrapStep &step, const LineSink &sink) {
    auto command = hosts::shell_command_on_host(place, "cd " + hosts::shell_quote(worktree_path) +
                                                        " && " + step.command);
    // -1 marks descriptors not yet opened, so close_all closes only real ones.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto close_all = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], null})
            if (fd >= 0)
                ::close(fd);
    };
    if (null < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        // errno is saved before close_all, whose close calls could overwrite it.
        int error = errno;
        close_all();
        return make_error("spawn " + step.command + ": " + os_error_text(error));
    }
    ProcessStart start;
    start.argv.push_back(command.program);
    start.argv.insert(start.argv.end(), command.args.begin(), command.args.end());
    start.search_path = true;
    start.stdin_fd = null;
    start.stdout_fd = out[1];
    start.stderr_fd = err[1];
    start.close_other_descriptors = true;
    start.default_signal_actions = true;
    StartedProcess child = start_process(start);
    ::close(null);
    ::close(out[1]);
    ::close(err[1]);
    // No reader threads exist yet, so the read ends are closed here.
    if (!child.ok()) {
        ::close(out[0]);
        ::close(err[0]);
        return make_error("spawn " + step.command + ": " + os_error_text(child.error_number));
    }
    // Both readers call the same sink, concurrently, and each closes its own read end when done.
    std::thread out_reader = threads::start_thread([&] { read_lines(out[0], "stdout", sink); });
    std::thread err_reader = threads::start_thread([&] { read_lines(err[0], "stderr", sink); });
    int status = 0;
    pid_t waited;
    // The wait is retried when a signal interrupts it.
    do
        waited = ::waitpid(child.pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        int error = errno;
        // The readers end with the pipes; they only hold copies of what they need.
        out_reader.detach();
        err_reader.detach();
        return make_error("wait " + step.command + ": " + os_error_text(error));
    }
    // Joining before returning means every output line has reached the sink before the caller
    // prints the step's result line.
    out_reader.join();
    err_reader.join();
    // A child ended by a signal has no exit status and reports -1.
    return StepOutcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace

// The JS step needs package.json to be a regular file and no node_modules folder. The Python step
// needs pyproject.toml plus uv.lock, or else poetry.lock. JS comes first, so at most two steps
// result.
std::vector<BootstrapStep> detect_bootstrap_steps(const hosts::Place &place,
                                                  const std::string &worktree_path) {
    auto in_worktree = [&](const char *name) { return worktree_path + "/" + name; };
    auto is_file = [&](const char *name) {
        return hosts::test_path_on_host(place, in_worktree(name), "-f");
    };
    std::vector<BootstrapStep> steps;
    if (is_file("package.json") &&
        !hosts::test_path_on_host(place, in_worktree("node_modules"), "-d")) {
        std::string command = "npm install";
        for (const auto &lock : kJsLocks) {
            if (is_file(lock.file)) {
                command = lock.command;
                break;
            }
        }
        steps.push_back({"Install JS dependencies", command});
    }
    if (is_file("pyproject.toml")) {
        if (is_file("uv.lock"))
            steps.push_back({"Sync Python env (uv)", "uv sync"});
        else if (is_file("poetry.lock"))
            steps.push_back({"Install Python deps (poetry)", "poetry install"});
    }
    return steps;
}

// The host is resolved first and its errors pass through unchanged. A worktree that does not test
// as a directory there fails with "Not a directory: <path>".
Result<std::vector<BootstrapStep>> bootstrap_detect(const std::optional<std::string> &host,
                                                    const std::string &worktree_path) {
    auto place = hosts::host_target(host);
    if (!place)
        return std::move(place).take_error();
    if (!hosts::test_path_on_host(*place, worktree_path, "-d"))
        return make_error("Not a directory: " + worktree_path);
    return detect_bootstrap_steps(*place, worktree_path);
}

Result<std::vector<BootstrapStep>> bootstrap_run(const std::optional<std::string> &host,
                                                 const std::string &worktree_path,
                                                 const std::function<LineSink()> &make_sink) {
    auto steps = bootstrap_detect(host, worktree_path);
    // An error or an empty list returns before make_sink is called, so nothing is created or
    // printed.
    if (!steps || steps->empty())
        return steps;
    const LineSink sink = make_sink();
    // The place is resolved again from host, since detection does not hand it back.
    auto place = hosts::host_target(host);
    sink("stdout",
         coloured(kCyan, "▸ pendra bootstrap (" + std::to_string(steps->size()) + " step(s))"));
    for (const auto &step : *steps) {
        sink("stdout", coloured(kCyan, "▸ " + step.label + " → " + step.command));
        auto started = std::chrono::steady_clock::now();
        auto outcome = run_step(*place, worktree_path, step, sink);
        if (!outcome)
            return std::move(outcome).take_error();
        auto elapsed = std::chrono::steady_clock::now() - started;
        // duration_cast truncates, so a 1.6 s step shows "1s". The max keeps the count from going
        // below 0.
        std::string seconds =
            std::to_string(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())) +
            "s";
        // A nonzero exit, including -1 for a signal, prints a red line and the loop moves on to
        // the next step.
        if (outcome->exit_code == 0) {
            sink("stdout", coloured(kGreen, "▸ " + step.label + " ✓ (" + seconds + ")"));
        } else {
            sink("stdout", coloured(kRed, "▸ " + step.label + " ✗ exit " +
                                              std::to_string(outcome->exit_code) + " (" + seconds +
                                              ") — continuing anyway"));
        }
    }
    sink("stdout", coloured(kCyan, "▸ bootstrap complete — starting agent"));
    return steps;
}

// Each step becomes a {"label", "command"} object, in step order.
ipc::json_reader::Json bootstrap_steps_json(const std::vector<BootstrapStep> &steps) {
    auto list = ipc::json_reader::Json::array();
    for (const auto &step : steps)
        list.push_back({{"label", step.label}, {"command", step.command}});
    return list;
}

} // namespace pendra::agent_store
