/*
 * Wraps the POSIX pseudo-terminal calls. open_pty opens a controller, unlocks and opens the
 * matching device, marks the device's input as UTF-8 and sets the window size, returning both
 * sides as owning descriptors. DeviceSide::spawn turns a ShellCommand into a ProcessStart that
 * makes the device the child's controlling terminal, and returns a ForkedChild that reaps the
 * child with waitpid. The controller side hands out close-on-exec duplicates: a reader descriptor
 * and a non-blocking TerminalWriter. Errors carry only the OS error text.
 */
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

#include "core/os_error.hpp"
#include "core/process_start.hpp"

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
    // sigdescr_np returns null for a number it has no description for, e.g. 999, which then reads
    // "Signal 999".
    const char *text = sigdescr_np(signal_number);
    if (text == nullptr)
        return "Signal " + std::to_string(signal_number);
    return text;
}

ExitStatus exit_status_from_wait(int wait_status) {
    ExitStatus status;
    // A signal death has no exit status, so code is set to 1 beside the description. For example,
    // exit(3) gives code 3 and no signal. Only a normal exit with 0 reports success.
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
    // Retries waitpid when a signal interrupts it. Any other failure, such as a child already
    // reaped (ECHILD), becomes an error with the OS text.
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

} // namespace

Result<std::unique_ptr<ChildProcess>> DeviceSide::spawn(const ShellCommand &command) const {
    // A relative name such as "bash" is rejected here, before anything is started.
    if (command.program.empty() || command.program[0] != '/') {
        return make_error("the program path is not absolute");
    }
    ProcessStart start;
    start.argv.push_back(command.program);
    start.argv.insert(start.argv.end(), command.args.begin(), command.args.end());
    start.environment.emplace();
    for (const auto &[name, value] : command.environment) start.environment->push_back(name + "=" + value);
    start.controlling_terminal = fd_.get();
    // The shell starts with the defaults, as it would from a login.
    start.default_signal_actions = true;
    // Descriptors other threads opened without close-on-exec must not reach the shell.
    start.close_other_descriptors = true;
    // A missing or non-existing working folder means the home folder.
    if (command.working_folder && is_folder(*command.working_folder)) {
        start.working_folders = {*command.working_folder, command.home_folder};
    } else {
        start.working_folders = {command.home_folder};
    }
    auto started = start_process(start);
    if (!started.ok()) return make_error(os_error_text(started.error_number));
    return std::unique_ptr<ChildProcess>(std::make_unique<ForkedChild>(started.pid));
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
    // A zero timeout makes poll only report readiness. The write's result is dropped because a
    // destructor cannot report it.
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
        ssize_t ignored = ::write(fd_.get(), &eof, 1);
        (void)ignored;
    }
}

Result<std::size_t> TerminalWriter::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        // The descriptor is non-blocking (see take_writer), so a partial write returns its count.
        // A full terminal gives EAGAIN, which is reported as 0 rather than an error. EINTR is
        // retried.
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
    // Setting the size on the controller also makes the kernel send SIGWINCH to the terminal's
    // foreground process group.
    if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0)
        return make_error(os_error_text(errno));
    return ok();
}

Result<UniqueFd> ControllerSide::clone_reader() const {
    // F_DUPFD_CLOEXEC takes the lowest free number from 0 up and marks the copy close-on-exec, so
    // a started child does not inherit it.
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
    // O_NONBLOCK lives on the open file description the duplicate shares, so the current flags are
    // read and extended rather than replaced.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return make_error(os_error_text(errno));
    return TerminalWriter(std::move(owned));
}

Result<PtyPair> open_pty(const TerminalSize &size) {
    // O_NOCTTY keeps the controller from becoming this process's controlling terminal. O_CLOEXEC
    // keeps it out of started children.
    UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.valid())
        return make_error(os_error_text(errno));
    if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) {
        return make_error(os_error_text(errno));
    }
    char name[128];
    // ptsname_r returns its error number instead of setting errno, hence os_error_text(failed).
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
    // Set before returning, so a program started on the device reads the requested size from the
    // start.
    if (::ioctl(controller.get(), TIOCSWINSZ, &ws) != 0)
        return make_error(os_error_text(errno));
    return PtyPair{ControllerSide(std::move(controller)), DeviceSide(std::move(device))};
}

} // namespace pendra::pty
