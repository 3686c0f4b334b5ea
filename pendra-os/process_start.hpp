// The one fork/exec starter of the whole native side (the application and its libraries).
// Everything the child needs is prepared before fork, so the child
// makes only async-signal-safe calls (a thread that held the allocator's lock at fork time
// would otherwise deadlock it); the child reports a failure of any of its steps, exec
// included, through a close-on-exec pipe, so the caller learns "No such file" instead of
// seeing a child that exits 127.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pendra {

struct ProcessStart {
    std::vector<std::string> argv;                       // argv[0] names the program
    std::optional<std::vector<std::string>> environment; // "NAME=value"; none: this process's
    // "NAME=value" entries laid over that environment: each replaces the variable of the same
    // name (exec takes the first match, so a duplicate would let the inherited one win) or is
    // added when there is none.
    std::vector<std::string> extra_environment;
    bool search_path = false;                            // look argv[0] up in PATH (execvp)
    // Descriptors put in place of standard input, output and error (-1: leave as it is).
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // A terminal device: the child leads a new session with it as its controlling terminal
    // and standard input, output and error (the stdio fields above are then not used).
    int controlling_terminal = -1;
    bool own_process_group = false; // a process group of its own, so a kill reaches its children
    bool end_with_parent = false;   // SIGTERM when the starting thread ends (PR_SET_PDEATHSIG)
    // Every signal back to its default action, not only SIGPIPE.
    bool default_signal_actions = false;
    // Every descriptor above standard error closed, also those another thread opened without
    // close-on-exec.
    bool close_other_descriptors = false;
    // Folders tried in order for the working folder, then "/"; none: this process's.
    std::vector<std::string> working_folders;
};

struct StartedProcess {
    pid_t pid = -1;            // the child, when started
    int error_number = 0;      // else the errno of the failing step
    bool child_failed = false; // the failing step was in the child (exec and what precedes it)
    bool ok() const { return pid > 0; }
};

StartedProcess start_process(const ProcessStart &start);

// A variable this process set for helpers of its own (the webview's processes, which inherit
// its whole environment) and that no program it starts may inherit: start_process leaves it
// out of every child's environment, the given one or the inherited one; an entry of
// extra_environment still sets it. Kept until the process ends.
void withhold_from_children(std::string name);

// The names withhold_from_children was given, for programs started by other means (the
// desktop's default handler for a link).
std::vector<std::string> withheld_from_children();

// The entries of base with extra laid over them: an extra entry takes the place of the base
// entry with the same name, the others are appended in their order. An entry without "=" is
// a name of its own.
std::vector<std::string> environment_with(const std::vector<std::string> &base,
                                          const std::vector<std::string> &extra);

} // namespace pendra
