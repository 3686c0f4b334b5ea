// Context probes: the assistant looks around after a failed command (is the program on the
// path, what is in the folder, is the disk full, what state is the repository in) through five
// fixed, read-only programs with fixed arguments. The page names a probe; only `which` takes an
// argument, checked character by character, so no text from the page reaches a command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ipc/command_table.hpp"

namespace pendra::context_probes {

// Each probe ends within this time, killed with its process group otherwise: a repository on
// a hung network mount must not hold a worker for ever.
inline constexpr int kProbeSeconds = 10;
// What the answer keeps, in characters, and what is read at most from a program.
inline constexpr std::size_t kMaxOutputCharacters = 2000;
inline constexpr std::size_t kMaxReadBytes = 1 << 20;

struct ProbeSpec {
    std::string program;
    std::vector<std::string> args;
    std::string label; // the program and its arguments joined by single spaces
};

struct ProbeResult {
    std::string label;
    std::string output;
};

// The probe's program and arguments; "Unknown probe: <probe>" or "Invalid probe argument".
Result<ProbeSpec> resolve_probe(const std::string &probe, const std::optional<std::string> &arg);

// The answer text from what the program printed: standard output, or standard error when the
// output is blank; invalid UTF-8 replaced; cut to 2000 characters with "\n[truncated]";
// trailing white space removed.
std::string probe_output(const std::string &out, const std::string &err);

// Resolves, checks the folder, runs the program there and shapes its output.
Result<ProbeResult> run_context_probe(const std::string &probe,
                                      const std::optional<std::string> &arg,
                                      const std::string &cwd);

ipc::CommandRow run_context_probe_row();

} // namespace pendra::context_probes
