// Runs a program to its end, collecting both output streams, with an optional standard input
// and a time limit. Every child the native side waits for goes through here (git, gh, ssh, the
// manual pages); it starts them with start_process.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pendra {

struct ProcessOutcome {
    bool exited = false;     // ended by exit(); otherwise by a signal
    int exit_code = -1;      // when exited
    bool timed_out = false;  // killed because the time limit passed
    std::string out;         // standard output bytes, undecoded
    std::string err;         // standard error bytes, undecoded
    std::string input_error; // why writing the standard input failed, if it did
    bool output_capped = false; // a stream passed max_output_bytes and the child was stopped
    bool success() const { return exited && exit_code == 0 && !timed_out; }
};

struct RunOptions {
    // Written whole to the child's standard input, which is then closed; without it the child
    // reads end-of-file at once.
    std::optional<std::string> input{};
    std::chrono::milliseconds time_limit{std::chrono::minutes(2)};
    // Extra variables for the child, "NAME=value"; each replaces an inherited variable of the
    // same name.
    std::vector<std::string> environment{};
    // When more than this many bytes arrive on either stream, that stream is cut there and the
    // child's process group is stopped (0: no limit). For callers that show only the start of
    // what a program prints and must not hold an endless stream in memory.
    std::size_t max_output_bytes = 0;
    // The folder the child starts in (none: this process's). The caller checks that it is a
    // folder; the starter falls back to "/" when it cannot be entered.
    std::optional<std::string> working_folder{};
};

// The outcome, or the errno that kept the program from starting (start_error != 0).
struct ProcessRun {
    int start_error = 0;
    ProcessOutcome outcome;
    bool started() const { return start_error == 0; }
};

// argv[0] is looked up in PATH. The child runs in a process group of its own with no
// descriptor of this process beyond its three streams, and ends when the calling thread does.
// A child still running when the time limit passes is killed with its whole process group;
// its outcome says timed_out and its standard error ends with a line saying so.
ProcessRun run_to_end(const std::vector<std::string> &argv, const RunOptions &options = {});

} // namespace pendra
