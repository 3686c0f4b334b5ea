/*
 * Runs a fixed read-only program for a named probe in a given folder and returns its label and
 * shaped output. resolve_probe maps the name to a program and its arguments and checks the single
 * argument that which takes. run_context_probe then checks the folder and puts git's safety
 * options in front for git probes. It runs the program with a time and output limit and passes
 * both of its streams to probe_output. The row offers this as a blocking command that answers
 * {label, output}.
 */
#include "context_probes/context_probe.hpp"

#include <sys/stat.h>

#include "core/utf8.hpp"
#include "hosts/host_place.hpp"
#include "hosts/process_run.hpp"
#include "ipc/blocking_command.hpp"

namespace pendra::context_probes {

namespace {

// Allows 1 to 64 characters, each an ASCII letter, a digit, '+', '-', '.' or '_'. Spaces, slashes
// and shell characters such as '$' fail.
bool probe_argument_allowed(const std::string &arg) {
    if (arg.empty() || arg.size() > 64)
        return false;
    for (unsigned char c : arg) {
        bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '+' && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::string join_label(const std::string &program, const std::vector<std::string> &args) {
    std::string label = program;
    for (const auto &arg : args)
        label += " " + arg;
    return label;
}

// A repository's own configuration must never run a program: no fsmonitor hook, no pager and
// no hooks, whatever .git/config says. These come before the subcommand and are not part of
// the label the user sees.
const std::vector<std::string> kGitSafety = {
    "-c", "core.fsmonitor=", "-c", "core.pager=cat", "-c", "core.hooksPath=/dev/null"};

} // namespace

// The argument is read only for which, and every other probe ignores it. Probe names must match
// exactly, case included.
Result<ProbeSpec> resolve_probe(const std::string &probe, const std::optional<std::string> &arg) {
    ProbeSpec command;
    if (probe == "git-status") {
        command = {"git", {"--no-optional-locks", "status", "--short", "--branch"}, ""};
    } else if (probe == "git-log") {
        command = {"git", {"--no-optional-locks", "log", "--oneline", "-5"}, ""};
    } else if (probe == "disk-free") {
        command = {"df", {"-h", "."}, ""};
    } else if (probe == "list-dir") {
        command = {"ls", {"-A"}, ""};
    } else if (probe == "which") {
        if (!arg || !probe_argument_allowed(*arg))
            return make_error("Invalid probe argument");
        command = {"which", {*arg}, ""};
    } else {
        return make_error("Unknown probe: " + probe);
    }
    // The label is made here, before run_context_probe adds the git options, so those options
    // never appear in it.
    command.label = join_label(command.program, command.args);
    return command;
}

std::string probe_output(const std::string &out, const std::string &err) {
    std::string text = utf8::decode_lossy(out);
    if (hosts::trim_white_space(text).empty())
        text = utf8::decode_lossy(err);
    // The cut counts characters, so 1999 'x' followed by two two-byte characters keeps just one of
    // them. The marker is added after the cut, so the answer can run past 2000 characters.
    std::string_view kept = utf8::prefix(text, kMaxOutputCharacters);
    if (kept.size() < text.size())
        text = std::string(kept) + "\n[truncated]";
    std::string trimmed = hosts::trim_white_space(text);
    if (trimmed.empty())
        return trimmed;
    // Only the end is trimmed: leading blanks of the first line are the program's layout.
    std::size_t lead = text.find(trimmed);
    return text.substr(0, lead + trimmed.size());
}

Result<ProbeResult> run_context_probe(const std::string &probe,
                                      const std::optional<std::string> &arg,
                                      const std::string &cwd) {
    // Resolving first means a bad probe or argument fails before the folder is looked at or
    // anything runs.
    auto command = resolve_probe(probe, arg);
    if (!command)
        return std::move(command).take_error();
    struct stat info {};
    // stat follows links, so a link to a folder is accepted. A missing path and a plain file give
    // the same error.
    if (::stat(cwd.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return make_error("Not a directory: " + cwd);
    std::vector<std::string> args;
    if (command->program == "git")
        args = kGitSafety;
    args.insert(args.end(), command->args.begin(), command->args.end());
    hosts::RunOptions options;
    options.time_limit = std::chrono::seconds(kProbeSeconds);
    options.max_output_bytes = kMaxReadBytes;
    options.working_folder = cwd;
    auto ran = hosts::run_process({command->program, args}, options);
    if (!ran)
        return make_error("Failed to run " + command->label + ": " + ran.error());
    return ProbeResult{command->label, probe_output(ran->out, ran->err)};
}

ipc::CommandRow run_context_probe_row() {
    return ipc::blocking_command(
        "run_context_probe", "record ContextProbe",
        [](std::string probe, std::optional<std::string> arg,
           std::string cwd) -> Result<ipc::Json> {
            auto result = run_context_probe(probe, arg, cwd);
            if (!result)
                return std::move(result).take_error();
            ipc::Json answer = ipc::Json::object();
            answer["label"] = result->label;
            answer["output"] = result->output;
            return answer;
        },
        ipc::text("probe"), ipc::opt_text("arg"), ipc::text("cwd"));
}

} // namespace pendra::context_probes
