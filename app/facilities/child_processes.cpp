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
#include "core/process_start.hpp"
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
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return make_error("spawn failed: " + os_error_text(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return make_error("spawn failed: " + os_error_text(e));
    }
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ProcessStart start;
    start.argv.push_back(program);
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.search_path = true;
    start.stdin_fd = devnull;
    start.stdout_fd = out[1];
    start.stderr_fd = err[1];
    start.own_process_group = true;
    start.end_with_parent = true;
    auto started = start_process(start);
    if (devnull >= 0) ::close(devnull);
    ::close(out[1]);
    ::close(err[1]);
    if (!started.ok()) {
        ::close(out[0]);
        ::close(err[0]);
        if (started.child_failed) {
            return make_error("failed to start " + program + ": " + os_error_text(started.error_number));
        }
        return make_error("spawn failed: " + os_error_text(started.error_number));
    }
    pid_t pid = started.pid;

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
