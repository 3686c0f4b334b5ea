// Runs a described process to its end, collecting both output streams, with an optional
// standard input and a time limit. The one helper every git, gh and ssh child goes through;
// the runner itself is the shared one of pendra-os.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "hosts/host_place.hpp"
#include "pendra-os/process_run.hpp"

namespace pendra::hosts {

using ProcessOutcome = pendra::ProcessOutcome;
using RunOptions = pendra::RunOptions;

// Fails only when the process cannot be started (the cause is the operating system's text,
// e.g. "No such file or directory (os error 2)"). A child still running when the time limit
// passes is killed with its whole process group; its outcome says timed_out and its standard
// error ends with a line saying so. Extra variables of the options replace inherited ones of
// the same name.
Result<ProcessOutcome> run_process(const ProcessSpec &desc, const RunOptions &options = {});

} // namespace pendra::hosts
