// The pseudo-terminal and child-process layer: open a controller/device pair of a given size,
// start a program on the device side as the leader of a new session, wait for it, resize the
// terminal, and hand out reader and writer handles of the controller side.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pendra::pty {

struct TerminalSize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
};

// A file descriptor with one owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The program to start: an absolute program path, its arguments (argv[0] is the program path
// unless `arg0` is given), the whole environment, and the working folder. When the working
// folder is missing or not an existing folder, the program starts in `home_folder`, and in
// "/" when that fails too.
struct ShellCommand {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::optional<std::string> working_folder;
    std::string home_folder;
};

// How a child ended, in the terms the terminal pane shows: a normal exit gives its status as
// the code; a signal gives code 1 and the signal's description.
struct ExitStatus {
    std::optional<std::uint32_t> code;
    std::optional<std::string> signal;
    bool success = false;
};

// The description of a signal number, as strsignal gives it, or "Signal N" without one.
std::string signal_description(int signal_number);
// Converts a waitpid status into an ExitStatus.
ExitStatus exit_status_from_wait(int wait_status);

class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t pid() const = 0;
    // Blocks until the child has ended and reaps it.
    virtual Result<ExitStatus> wait() = 0;
};

// The device side of a pair until a program has been started on it.
class DeviceSide {
  public:
    explicit DeviceSide(UniqueFd fd) : fd_(std::move(fd)) {}
    // Starts the command as the leader of a new session with this terminal as its controlling
    // terminal and standard input, output and error. The error text is the cause alone.
    Result<std::unique_ptr<ChildProcess>> spawn(const ShellCommand &command) const;
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

// Writes input to the terminal. Releasing it types the terminal's end-of-file character
// (VEOF as the terminal's current modes define it; nothing when it is disabled or the input
// queue is full), on which a shell idle at an empty prompt ends.
class TerminalWriter {
  public:
    explicit TerminalWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    TerminalWriter(TerminalWriter &&) = default;
    TerminalWriter &operator=(TerminalWriter &&) = delete;
    ~TerminalWriter();

    // Writes what the terminal takes now, without waiting: the number of bytes written, 0 when
    // it takes nothing at the moment (the program is not reading). The error text is the
    // cause alone.
    Result<std::size_t> write_some(std::span<const std::uint8_t> bytes);

  private:
    UniqueFd fd_;
};

// The controller side of a pair.
class ControllerSide {
  public:
    explicit ControllerSide(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<void> resize(const TerminalSize &size) const;
    // A second descriptor of the controller side for the reader.
    Result<UniqueFd> clone_reader() const;
    // The writer: a second descriptor of the controller side, switched to non-blocking (for
    // every descriptor of the controller; the reader waits with poll before it reads).
    Result<TerminalWriter> take_writer() const;
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

struct PtyPair {
    ControllerSide controller;
    DeviceSide device;
};

// Opens a pair of the given size. The error text is the cause alone.
Result<PtyPair> open_pty(const TerminalSize &size);

} // namespace pendra::pty
