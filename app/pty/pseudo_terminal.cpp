#include "pty/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "pty/os_error.hpp"

namespace pendra::pty {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::string signal_description(int signal_number) {
    const char *text = sigdescr_np(signal_number);
    if (text == nullptr)
        return "Signal " + std::to_string(signal_number);
    return text;
}

ExitStatus exit_status_from_wait(int wait_status) {
    ExitStatus status;
    if (WIFSIGNALED(wait_status)) {
        status.code = 1;
        status.signal = signal_description(WTERMSIG(wait_status));
    } else {
        status.code = static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
    }
    status.success = !status.signal && status.code == 0u;
    return status;
}

namespace {

winsize to_winsize(const TerminalSize &size) {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    ws.ws_xpixel = size.pixel_width;
    ws.ws_ypixel = size.pixel_height;
    return ws;
}

class ForkedChild : public ChildProcess {
  public:
    explicit ForkedChild(pid_t pid) : pid_(pid) {}
    std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
    Result<ExitStatus> wait() override {
        int status = 0;
        for (;;) {
            pid_t done = ::waitpid(pid_, &status, 0);
            if (done == pid_)
                return exit_status_from_wait(status);
            if (done < 0 && errno == EINTR)
                continue;
            return make_error(os_error_text(errno));
        }
    }

  private:
    pid_t pid_;
};

bool is_folder(const std::string &path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls
// are allowed, so nothing may allocate there.
struct PreparedExec {
    std::vector<std::string> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;
    std::string first_folder;
    std::string second_folder;
};

PreparedExec prepare(const ShellCommand &command) {
    PreparedExec prepared;
    prepared.storage.reserve(1 + command.args.size() + command.environment.size());
    prepared.storage.push_back(command.program);
    for (const auto &arg : command.args)
        prepared.storage.push_back(arg);
    std::size_t argc = prepared.storage.size();
    for (const auto &[name, value] : command.environment) {
        prepared.storage.push_back(name + "=" + value);
    }
    for (std::size_t i = 0; i < argc; ++i)
        prepared.argv.push_back(prepared.storage[i].data());
    prepared.argv.push_back(nullptr);
    for (std::size_t i = argc; i < prepared.storage.size(); ++i) {
        prepared.envp.push_back(prepared.storage[i].data());
    }
    prepared.envp.push_back(nullptr);
    // A missing or non-existing working folder means the home folder.
    if (command.working_folder && is_folder(*command.working_folder)) {
        prepared.first_folder = *command.working_folder;
        prepared.second_folder = command.home_folder;
    } else {
        prepared.first_folder = command.home_folder;
    }
    return prepared;
}

[[noreturn]] void run_child(const PreparedExec &prepared, int device, int error_pipe) {
    // The application may block or ignore signals (SIGPIPE above all); the shell starts with
    // the defaults, as it would from a login.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &defaults, nullptr);

    auto fail = [&] {
        int code = errno;
        ssize_t ignored = ::write(error_pipe, &code, sizeof code);
        (void)ignored;
        _exit(127);
    };
    if (::setsid() < 0)
        fail();
    if (::ioctl(device, TIOCSCTTY, 0) < 0)
        fail();
    for (int target = 0; target < 3; ++target) {
        if (::dup2(device, target) < 0)
            fail();
    }
    // Descriptors other threads opened without close-on-exec must not reach the shell.
    if (error_pipe > 3)
        ::close_range(3, static_cast<unsigned>(error_pipe) - 1, 0);
    ::close_range(static_cast<unsigned>(error_pipe) + 1, UINT_MAX, 0);

    if (prepared.first_folder.empty() || ::chdir(prepared.first_folder.c_str()) != 0) {
        if (prepared.second_folder.empty() || ::chdir(prepared.second_folder.c_str()) != 0) {
            if (::chdir("/") != 0)
                fail();
        }
    }
    ::execve(prepared.argv[0], prepared.argv.data(), prepared.envp.data());
    fail();
    _exit(127);
}

} // namespace

Result<std::unique_ptr<ChildProcess>> DeviceSide::spawn(const ShellCommand &command) const {
    if (command.program.empty() || command.program[0] != '/') {
        return make_error("the program path is not absolute");
    }
    PreparedExec prepared = prepare(command);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return make_error(os_error_text(errno));
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    pid_t pid = ::fork();
    if (pid < 0)
        return make_error(os_error_text(errno));
    if (pid == 0)
        run_child(prepared, fd_.get(), write_end.get());

    write_end.reset();
    // The pipe closes on a successful exec; before that the child reports why it failed.
    int child_errno = 0;
    ssize_t got = 0;
    do {
        got = ::read(read_end.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return make_error(os_error_text(child_errno));
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<ForkedChild>(pid));
}

TerminalWriter::~TerminalWriter() {
    if (!fd_.valid())
        return;
    termios modes{};
    if (::tcgetattr(fd_.get(), &modes) != 0)
        return;
    cc_t eof = modes.c_cc[VEOF];
    if (eof == _POSIX_VDISABLE)
        return;
    // Only when the terminal takes the byte at once: a release must never block.
    pollfd ready{fd_.get(), POLLOUT, 0};
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
        ssize_t ignored = ::write(fd_.get(), &eof, 1);
        (void)ignored;
    }
}

Result<std::size_t> TerminalWriter::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
        if (wrote >= 0)
            return static_cast<std::size_t>(wrote);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::size_t{0};
        return make_error(os_error_text(errno));
    }
}

Result<void> ControllerSide::resize(const TerminalSize &size) const {
    winsize ws = to_winsize(size);
    if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0)
        return make_error(os_error_text(errno));
    return ok();
}

Result<UniqueFd> ControllerSide::clone_reader() const {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return make_error(os_error_text(errno));
    return UniqueFd(fd);
}

Result<TerminalWriter> ControllerSide::take_writer() const {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return make_error(os_error_text(errno));
    UniqueFd owned(fd);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return make_error(os_error_text(errno));
    return TerminalWriter(std::move(owned));
}

Result<PtyPair> open_pty(const TerminalSize &size) {
    UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.valid())
        return make_error(os_error_text(errno));
    if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) {
        return make_error(os_error_text(errno));
    }
    char name[128];
    if (int failed = ::ptsname_r(controller.get(), name, sizeof name); failed != 0) {
        return make_error(os_error_text(failed));
    }
    UniqueFd device(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!device.valid())
        return make_error(os_error_text(errno));

    // Input is UTF-8: with IUTF8 the line discipline erases a whole character on backspace.
    termios modes{};
    if (::tcgetattr(device.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        ::tcsetattr(device.get(), TCSANOW, &modes);
    }
    winsize ws = to_winsize(size);
    if (::ioctl(controller.get(), TIOCSWINSZ, &ws) != 0)
        return make_error(os_error_text(errno));
    return PtyPair{ControllerSide(std::move(controller)), DeviceSide(std::move(device))};
}

} // namespace pendra::pty
