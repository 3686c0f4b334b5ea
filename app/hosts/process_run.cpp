/*
 * Builds an argv with the program first and its arguments after, runs it through run_to_end, and
 * turns a start failure into the operating system's error text.
 */
#include "hosts/process_run.hpp"

#include "core/os_error.hpp"

namespace pendra::hosts {

Result<ProcessOutcome> run_process(const ProcessSpec &desc, const RunOptions &options) {
    std::vector<std::string> argv;
    argv.reserve(desc.args.size() + 1);
    argv.push_back(desc.program);
    argv.insert(argv.end(), desc.args.begin(), desc.args.end());
    ProcessRun run = run_to_end(argv, options);
    if (!run.started())
        return make_error(os_error_text(run.start_error));
    return std::move(run.outcome);
}

} // namespace pendra::hosts
