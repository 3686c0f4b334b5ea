#include "facilities/child_processes.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/os_error.hpp"
#include "runtime/runtime.hpp"

namespace pendra::facilities {
namespace {

using Json = nlohmann::ordered_json;

// Splits what a pipe gives into lines and sends each as one event.
struct LineSplitter {
    std::string pending;
    const char* stream;

    bool feed(ipc::ChannelSender& events, const char* data, std::size_t size) {
        pending.append(data, size);
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            std::size_t end = newline > start && pending[newline - 1] == '\r' ? newline - 1 : newline;
            if (!events.send({{"event", stream}, {"payload", pending.substr(start, end - start)}})) return false;
        }
        pending.erase(0, start);
        return true;
    }
    void finish(ipc::ChannelSender& events) {
        if (!pending.empty()) events.send({{"event", stream}, {"payload", pending}});
        pending.clear();
    }
};

} // namespace

Result<std::uint64_t> ChildProcesses::spawn(const std::string& program, const std::vector<std::string>& args,
                                            std::shared_ptr<ipc::ChannelSender> events) {
    int out[2], err[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return make_error("spawn failed: " + os_error_text(errno));
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return make_error("spawn failed: " + os_error_text(e));
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127); // the application ended while we started
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        int e = errno;
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    int fork_error = errno;
    if (devnull >= 0) ::close(devnull);
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::close(status[0]);
        return make_error("spawn failed: " + os_error_text(fork_error));
    }
    // The status pipe closes on a successful exec, or carries the error of a failed one.
    int exec_error = 0;
    ssize_t got;
    do got = ::read(status[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        ::close(err[0]);
        return make_error("failed to start " + program + ": " + os_error_text(exec_error));
    }

    std::uint64_t id;
    {
        std::lock_guard guard(lock_);
        id = next_id_++;
        children_[id] = Child{pid, false};
    }
    runtime::Runtime::shared().spawn_blocking(
        [this, id, pid, o = out[0], e = err[0], events = std::move(events)] { watch(id, pid, o, e, events); });
    return id;
}

void ChildProcesses::watch(std::uint64_t id, int pid, int out, int err, std::shared_ptr<ipc::ChannelSender> events) {
    LineSplitter lines[2] = {{{}, "stdout"}, {{}, "stderr"}};
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_fds = 2;
    char buffer[8192];
    bool listening = true;
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            if (listening) events->send({{"event", "error"}, {"payload", "cannot read the output: " + os_error_text(errno)}});
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (listening) lines[i].finish(*events);
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            // A page that went away stops listening; the child keeps running until killed.
            if (listening) listening = lines[i].feed(*events, buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    // Wait without reaping first: while the child is a zombie its pid cannot be reused, so a
    // kill racing with its end never reaches another process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(lock_);
        children_[id].ended = true;
        // Whatever the child left running in its group was started for it alone.
        ::kill(-pid, SIGTERM);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Json code = WIFEXITED(status) ? Json(WEXITSTATUS(status)) : Json(nullptr);
    Json signal = WIFSIGNALED(status) ? Json(WTERMSIG(status)) : Json(nullptr);
    if (listening) events->send({{"event", "terminated"}, {"payload", {{"code", code}, {"signal", signal}}}});
}

Result<void> ChildProcesses::kill(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = children_.find(id);
    if (it == children_.end()) return make_error("no process with id " + std::to_string(id) + " was started here");
    if (it->second.ended) return {};
    if (::kill(-it->second.pid, SIGTERM) != 0 && errno != ESRCH) {
        return make_error("kill failed: " + os_error_text(errno));
    }
    return {};
}

bool ChildProcesses::ended(std::uint64_t id) const {
    std::lock_guard guard(lock_);
    auto it = children_.find(id);
    return it != children_.end() && it->second.ended;
}

} // namespace pendra::facilities
