#include "pendra-os/process_start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string_view>

extern char **environ;

namespace pendra {
namespace {

struct PreparedArrays {
    std::vector<char *> argv;
    std::vector<char *> envp;
};

std::vector<char *> pointers_to(const std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto &text : texts)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::string_view variable_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::mutex withheld_lock;
std::vector<std::string> &withheld_names() {
    static std::vector<std::string> names;
    return names;
}


std::vector<std::string> this_process_environment() {
    std::vector<std::string> entries;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

[[noreturn]] void report_and_exit(int status_pipe) {
    int code = errno;
    ssize_t ignored = ::write(status_pipe, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

// The child runs in the parent's memory, on a stack of its own, until it calls exec or exits,
// and the parent's thread waits until then: no page tables are copied, which in a process of
// this size took 35-100 ms a start and held up every thread of the application that touched new
// memory meanwhile. So the child makes system calls only, and writes nothing the parent reads
// but errno (the parent's thread's, unused by it until the child is gone). It starts with every
// signal blocked; no handler of the parent's may run here, so caught signals go back to their
// defaults (as exec would set them) before any is let through.
[[noreturn]] void run_child(const ProcessStart &start, const PreparedArrays &arrays,
                            bool own_environment, pid_t parent, int status_pipe) {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0)
            continue;
        bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
        bool caught = !ignored && current.sa_handler != SIG_DFL;
        // The application ignores SIGPIPE above all; the program starts with its default.
        if (start.default_signal_actions || caught || sig == SIGPIPE) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    if (start.end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127); // the application ended while we started
    }
    if (start.own_process_group)
        ::setpgid(0, 0);
    // The application may block signals; the program starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (start.controlling_terminal >= 0) {
        if (::setsid() < 0)
            report_and_exit(status_pipe);
        if (::ioctl(start.controlling_terminal, TIOCSCTTY, 0) < 0)
            report_and_exit(status_pipe);
        for (int target = 0; target < 3; ++target) {
            if (::dup2(start.controlling_terminal, target) < 0)
                report_and_exit(status_pipe);
        }
    } else {
        const int sources[3] = {start.stdin_fd, start.stdout_fd, start.stderr_fd};
        for (int target = 0; target < 3; ++target) {
            if (sources[target] >= 0 && ::dup2(sources[target], target) < 0)
                report_and_exit(status_pipe);
        }
    }
    if (start.close_other_descriptors) {
        if (status_pipe > 3)
            ::close_range(3, static_cast<unsigned>(status_pipe) - 1, 0);
        ::close_range(static_cast<unsigned>(status_pipe) + 1, UINT_MAX, 0);
    }
    if (!start.working_folders.empty()) {
        bool changed = false;
        for (const auto &folder : start.working_folders) {
            if (!folder.empty() && ::chdir(folder.c_str()) == 0) {
                changed = true;
                break;
            }
        }
        if (!changed && ::chdir("/") != 0)
            report_and_exit(status_pipe);
    }
    char *const *envp = own_environment ? arrays.envp.data() : environ;
    if (start.search_path)
        ::execvpe(arrays.argv[0], arrays.argv.data(), envp);
    else
        ::execve(arrays.argv[0], arrays.argv.data(), envp);
    report_and_exit(status_pipe);
}

struct ChildStart {
    const ProcessStart *start;
    const PreparedArrays *arrays;
    bool own_environment;
    pid_t parent;
    int status_pipe;
};

int child_entry(void *data) {
    const auto *child = static_cast<const ChildStart *>(data);
    run_child(*child->start, *child->arrays, child->own_environment, child->parent,
              child->status_pipe);
}

// Untouched pages cost nothing; the path search of exec keeps a copy of each candidate on it.
constexpr std::size_t kChildStackBytes = 256 * 1024;

} // namespace

std::vector<std::string> environment_with(const std::vector<std::string> &base,
                                          const std::vector<std::string> &extra) {
    std::vector<std::string> merged = base;
    for (const auto &entry : extra) {
        auto name = variable_name(entry);
        bool replaced = false;
        for (auto &present : merged) {
            if (variable_name(present) != name)
                continue;
            if (!replaced)
                present = entry;
            else
                present.clear(); // a duplicate already in base: the extra one alone stays
            replaced = true;
        }
        if (!replaced)
            merged.push_back(entry);
    }
    std::erase_if(merged, [](const std::string &entry) { return entry.empty(); });
    return merged;
}

StartedProcess start_process(const ProcessStart &start) {
    StartedProcess started;
    if (start.argv.empty() || start.argv.front().empty()) {
        started.error_number = ENOENT;
        started.child_failed = true;
        return started;
    }
    PreparedArrays arrays;
    arrays.argv = pointers_to(start.argv);
    std::vector<std::string> merged;
    auto withheld_now = withheld_from_children();
    bool own_environment =
        start.environment || !start.extra_environment.empty() || !withheld_now.empty();
    if (own_environment) {
        auto base = start.environment ? *start.environment : this_process_environment();
        std::erase_if(base, [&](const std::string &entry) {
            return std::ranges::find(withheld_now, variable_name(entry)) != withheld_now.end();
        });
        merged = environment_with(base, start.extra_environment);
        arrays.envp = pointers_to(merged);
    }
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        started.error_number = errno;
        return started;
    }
    ChildStart child{&start, &arrays, own_environment, ::getpid(), status[1]};
    void *stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        started.error_number = errno;
        ::close(status[0]);
        ::close(status[1]);
        return started;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::clone(child_entry, static_cast<char *>(stack) + kChildStackBytes,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    int start_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kChildStackBytes);
    ::close(status[1]);
    if (pid < 0) {
        ::close(status[0]);
        started.error_number = start_error;
        return started;
    }
    // The pipe closes on a successful exec; before that the child reports why it failed.
    int child_errno = 0;
    ssize_t got = 0;
    do
        got = ::read(status[0], &child_errno, sizeof child_errno);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        started.error_number = child_errno;
        started.child_failed = true;
        return started;
    }
    started.pid = pid;
    return started;
}

void withhold_from_children(std::string name) {
    std::lock_guard lock(withheld_lock);
    if (std::ranges::find(withheld_names(), name) == withheld_names().end())
        withheld_names().push_back(std::move(name));
}

std::vector<std::string> withheld_from_children() {
    std::lock_guard lock(withheld_lock);
    return withheld_names();
}

} // namespace pendra
