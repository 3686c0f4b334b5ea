// Preparing a fresh worktree before an agent starts in it: which package managers the project
// uses (at most one JavaScript and one Python step), and running their install commands one
// after another in the worktree, on this machine or on the ssh host, with every line of their
// output and of the progress handed to a line sink as it arrives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "hosts/host_place.hpp"
#include "ipc/json_reader.hpp"

namespace pendra::agent_store {

struct BootstrapStep {
    std::string label;   // a short title
    std::string command; // a shell command line, run inside the worktree
    bool operator==(const BootstrapStep &) const = default;
};

// Receives one line at a time, without its line ending: stream is "stdout" or "stderr".
// Called from the running command's thread and from the two readers of a step's output, so it
// must accept calls from several threads at once.
using LineSink = std::function<void(std::string_view stream, const std::string &line)>;

// How much of a step's output is read at a time.
inline constexpr std::size_t kBootstrapReadBytes = 8192;

// The steps the worktree's files call for (the worktree is not checked here).
std::vector<BootstrapStep> detect_bootstrap_steps(const hosts::Place &place,
                                                  const std::string &worktree_path);

// The place the optional host names (blank: this machine), the worktree checked to be a
// folder there ("Not a directory: <path>"), and its steps.
Result<std::vector<BootstrapStep>> bootstrap_detect(const std::optional<std::string> &host,
                                                    const std::string &worktree_path);

// Detects, then runs every step (a failed one does not stop the rest) and gives the steps. The
// sink is made only once there are steps: without any, nothing is started, made or written.
// "spawn <command>: <cause>" when a step cannot be started, "wait <command>: <cause>" when
// waiting for it fails.
Result<std::vector<BootstrapStep>> bootstrap_run(const std::optional<std::string> &host,
                                                 const std::string &worktree_path,
                                                 const std::function<LineSink()> &make_sink);

// [{"label", "command"}, ...]
ipc::json_reader::Json bootstrap_steps_json(const std::vector<BootstrapStep> &steps);

} // namespace pendra::agent_store
