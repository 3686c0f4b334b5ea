/*
 * Runs a program to its end with a socket pair for standard input and pipes for its output and
 * error, started through start_process in a process group of its own. A single poll loop does all
 * the I/O: it feeds the input without blocking and drains both output streams until both close,
 * the deadline passes or the output cap is hit, and in the last two cases it kills the group. Then
 * the child is reaped, and a child that is still alive keeps the same deadline. Fds closes
 * whatever descriptors remain on every return path.
 */
#include "pendra-os/process_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "pendra-os/os_error.hpp"
#include "pendra-os/process_start.hpp"

namespace pendra {
namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 lets the Fds destructor skip descriptors already closed, and makes poll ignore a
// stream once it is closed.
void close_fd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Index 1 of each pair goes to the child and index 0 stays with this process.
struct Fds {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~Fds() {
        for (int *pair : {in, out, err}) {
            close_fd(pair[0]);
            close_fd(pair[1]);
        }
    }
};

void wait_for(pid_t pid, int &status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ProcessRun run_to_end(const std::vector<std::string> &argv, const RunOptions &options) {
    ProcessRun run;
    Fds fds;
    // Standard input is a socket so that writing to a child that stopped reading gives EPIPE
    // through MSG_NOSIGNAL instead of a SIGPIPE for the whole application.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.in) != 0 ||
        ::pipe2(fds.out, O_CLOEXEC) != 0 || ::pipe2(fds.err, O_CLOEXEC) != 0) {
        run.start_error = errno;
        return run;
    }
    ProcessStart start;
    start.argv = argv;
    start.search_path = true;
    start.extra_environment = options.environment;
    start.stdin_fd = fds.in[1];
    start.stdout_fd = fds.out[1];
    start.stderr_fd = fds.err[1];
    // A group of its own, so a time-out ends everything the child started (ssh, hooks).
    start.own_process_group = true;
    // Descriptors other threads opened without close-on-exec stay with this process.
    start.close_other_descriptors = true;
    // The caller waits for the child; a child that outlives a calling thread that ended is
    // stopped rather than left behind.
    start.end_with_parent = true;
    if (options.working_folder) start.working_folders.push_back(*options.working_folder);
    StartedProcess started = start_process(start);
    if (!started.ok()) {
        run.start_error = started.error_number;
        return run;
    }
    const pid_t pid = started.pid;
    // The child's ends must be closed here, or this process would still hold a write end and the
    // reads would never see end-of-file.
    close_fd(fds.in[1]);
    close_fd(fds.out[1]);
    close_fd(fds.err[1]);

    ProcessOutcome &outcome = run.outcome;
    std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
    // Without input, the child reads end-of-file at once. With input, the socket is made
    // non-blocking so a full buffer gives EAGAIN instead of stalling the output draining.
    if (input.empty())
        ::shutdown(fds.in[0], SHUT_WR);
    else
        ::fcntl(fds.in[0], F_SETFL, O_NONBLOCK);
    bool writing = !input.empty();

    auto deadline = Clock::now() + options.time_limit;
    char buffer[65536];
    while (fds.out[0] >= 0 || fds.err[0] >= 0) {
        pollfd polled[3] = {{fds.out[0], POLLIN, 0},
                            {fds.err[0], POLLIN, 0},
                            {writing ? fds.in[0] : -1, POLLOUT, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        // The wait is capped at 60 s, so the value stays well within int; the deadline is computed
        // again on each pass.
        int ready = ::poll(polled, 3, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ::kill(-pid, SIGKILL);
            break;
        }
        if (writing && polled[2].revents != 0) {
            ssize_t n = ::send(fds.in[0], input.data(), input.size(), MSG_NOSIGNAL);
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                outcome.input_error = os_error_text(errno);
                input = {};
            }
            if (input.empty()) {
                writing = false;
                ::shutdown(fds.in[0], SHUT_WR);
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes means end-of-file; zero or an error closes the stream, which ends the
            // loop once both are closed.
            if (n <= 0) {
                close_fd(i == 0 ? fds.out[0] : fds.err[0]);
                continue;
            }
            std::string &stream = i == 0 ? outcome.out : outcome.err;
            stream.append(buffer, static_cast<std::size_t>(n));
            // Example: with a cap of 100 and 80 bytes held, a 64-byte read makes 144, which is cut
            // to 100 before the group is killed.
            if (options.max_output_bytes != 0 && stream.size() > options.max_output_bytes) {
                stream.resize(options.max_output_bytes);
                outcome.output_capped = true;
            }
        }
        if (outcome.output_capped) {
            ::kill(-pid, SIGKILL);
            break;
        }
    }
    if (writing && !outcome.timed_out) {
        // The child closed its output without reading all of its input.
        ::shutdown(fds.in[0], SHUT_WR);
    }
    int status = 0;
    // The group was already killed on timeout, so a blocking wait returns promptly.
    if (outcome.timed_out) {
        wait_for(pid, status);
    } else {
        // Output closed; the child normally ends now. A child that keeps running with its
        // streams closed still gets the time limit.
        for (;;) {
            // The child is checked every 2 ms without blocking, so the deadline still applies to a
            // child that closed its streams but keeps running.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                break;
            if (Clock::now() >= deadline) {
                outcome.timed_out = true;
                ::kill(-pid, SIGKILL);
                wait_for(pid, status);
                break;
            }
            ::usleep(2000);
        }
    }
    outcome.exited = WIFEXITED(status);
    // A child ended by a signal, the kill included, gets exit_code -1.
    outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
    if (outcome.timed_out) {
        // Seconds are truncated, so a limit of 1500 ms is reported as 1 second.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count();
        if (!outcome.err.empty() && outcome.err.back() != '\n')
            outcome.err += '\n';
        outcome.err += argv.front() + " did not finish within " + std::to_string(seconds) +
                       " seconds and was stopped";
    }
    return run;
}

} // namespace pendra
