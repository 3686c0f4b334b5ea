/*
 * Operates on agents recorded in state.agents, a mutex-guarded map from workspace id to
 * RunningAgent, and runs the probes used around a launch. agent_write and agent_kill hold the map
 * mutex only to look up the agent's shared writer or kill handle, then do the slow part under that
 * handle's own lock. tmux_session_alive, agent_runtime_detect and agent_default_worktree_root run
 * short shell commands through hosts::run_process; the last two first pass their host through
 * checked_host, where no host means the local machine.
 */
#include "agent/agent_control.hpp"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "agent/agent_process.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "hosts/host_place.hpp"
#include "hosts/process_run.hpp"

namespace pendra::agents {
namespace {

// How long a write waits for an agent that takes no input (its terminal's input queue is
// full) before it gives up, so a hung agent cannot hold a command forever.
constexpr std::chrono::seconds kWriteTimeLimit{30};

// Returns a shared copy, so the agent object stays valid after the lock is released even if the
// waiter thread removes its entry meanwhile.
std::shared_ptr<RunningAgent> find_agent(state::AppState &state, const std::string &workspace_id) {
    std::lock_guard guard(state.agents->mutex);
    auto found = state.agents->value.find(workspace_id);
    return found == state.agents->value.end() ? nullptr : found->second;
}

} // namespace

Result<void> agent_write(state::AppState &state, const std::string &workspace_id,
                         std::span<const std::uint8_t> data) {
    auto agent = find_agent(state, workspace_id);
    if (!agent)
        return make_error("No active agent for " + workspace_id);
    // Keeps only the writer and drops the agent. The writer's lock serializes concurrent writes,
    // so the bytes of two calls never interleave.
    std::shared_ptr<AgentWriter> writer = agent->writer;
    agent.reset();
    std::lock_guard guard(writer->lock);
    auto deadline = std::chrono::steady_clock::now() + kWriteTimeLimit;
    auto pause = std::chrono::milliseconds(1);
    // write_some returning 0 means nothing was accepted. The pause then doubles (1, 2, 4 … 32,
    // then 50 ms at most) and goes back to 1 ms after any progress. The deadline is taken once, at
    // the start of the call.
    while (!data.empty()) {
        auto wrote = writer->writer.write_some(data);
        if (!wrote)
            return make_error("Write error: " + wrote.error());
        if (*wrote > 0) {
            data = data.subspan(*wrote);
            pause = std::chrono::milliseconds(1);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return make_error("Write error: the agent took no input for 30 seconds");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return ok();
}

Result<void> agent_kill(state::AppState &state, const std::string &workspace_id) {
    std::shared_ptr<KillHandle> killer;
    {
        std::lock_guard guard(state.agents->mutex);
        auto found = state.agents->value.find(workspace_id);
        if (found == state.agents->value.end())
            return ok();
        // Moving the handle out of the entry leaves it empty, so a later kill of the same agent
        // returns early; the entry itself stays until the waiter thread removes it.
        killer = std::move(found->second->killer);
    }
    if (!killer)
        return ok();
    std::lock_guard guard(killer->lock);
    // The waiter sets reaped under this same lock before it reaps the process. While reaped is
    // false, the pid still belongs to this agent, running or not yet reaped.
    if (killer->reaped)
        return ok(); // it ended meanwhile; its id may already be someone else's
    if (::kill(killer->pid, SIGHUP) != 0)
        return make_error("kill: " + os_error_text(errno));
    return ok();
}

// True from registration until the waiter thread has emitted the exit event and removed the entry.
bool agent_is_running(state::AppState &state, const std::string &workspace_id) {
    std::lock_guard guard(state.agents->mutex);
    return state.agents->value.contains(workspace_id);
}

Result<bool> tmux_session_alive(const std::string &session) {
    // Accepted names are 1 to 128 bytes of valid UTF-8 with no Unicode white space and no '.' or
    // ':', the characters tmux uses to separate parts of a target; "work.1" is refused.
    bool valid = !session.empty() && session.size() <= 128;
    for (std::size_t at = 0; valid && at < session.size();) {
        utf8::Step step = utf8::decode(session, at);
        char32_t c = step.code_point;
        bool space = c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 ||
                     c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                     c == 0x202F || c == 0x205F || c == 0x3000;
        valid = step.valid && !space && c != '.' && c != ':';
        at += step.length;
    }
    if (!valid)
        return make_error("Invalid tmux session name");
    // "=" asks tmux for exactly this name; without it a session whose name merely begins with
    // it would answer for it.
    auto outcome = hosts::run_process(
        {"/bin/sh", {"-lc", "tmux has-session -t " + hosts::shell_quote("=" + session) + " 2>/dev/null"}},
        hosts::RunOptions{.time_limit = std::chrono::seconds(30)});
    // A run that fails or exceeds its time limit counts as no session, not as an error.
    return outcome && outcome->success();
}

// An empty result means the local machine. Otherwise the host passes both the destination check
// and host_target, and the result is the ssh host that host_target produces.
Result<std::optional<std::string>> checked_host(const std::optional<std::string> &host) {
    auto normalized = hosts::normalize_host(host);
    if (!normalized)
        return std::optional<std::string>();
    if (auto valid = hosts::validate_ssh_host(*normalized); !valid)
        return std::move(valid).take_error();
    auto place = hosts::host_target(normalized);
    if (!place)
        return std::move(place).take_error();
    return place->ssh_host;
}

// The name is checked before it is placed in a shell line. A zero exit status with empty output
// still counts as not installed.
Result<bool> agent_runtime_detect(const std::string &binary, const std::optional<std::string> &host) {
    if (!validate_runtime_binary(binary))
        return make_error("Invalid runtime binary name");
    auto target = checked_host(host);
    if (!target)
        return std::move(target).take_error();
    auto outcome = hosts::run_process(
        hosts::shell_command_on_host(hosts::Place{*target}, "command -v " + hosts::shell_quote(binary)));
    if (!outcome)
        return make_error("Failed to probe binary: " + outcome.error());
    return outcome->success() && !outcome->out.empty();
}

Result<std::string> agent_default_worktree_root(const std::optional<std::filesystem::path> &data_folder,
                                                const std::optional<std::string> &host) {
    auto target = checked_host(host);
    if (!target)
        return std::move(target).take_error();
    // With no ssh host, the root lives under the local data folder, and create_directories
    // succeeds when the folder already exists.
    if (!*target) {
        if (!data_folder)
            return make_error("App data dir error: no home folder to keep application data in");
        std::filesystem::path root = *data_folder / kWorktreeRootFolderName;
        std::error_code error;
        std::filesystem::create_directories(root, error);
        if (error)
            return make_error("Create worktree root error: " + os_error_text(error.value()));
        // Path bytes that are not valid UTF-8 are replaced in the returned text.
        return utf8::decode_lossy(root.string());
    }
    auto outcome = hosts::run_process(hosts::shell_command_on_host(
        hosts::Place{*target},
        "mkdir -p ~/.pendra/agent-worktrees && cd ~/.pendra/agent-worktrees && pwd"));
    if (!outcome)
        return make_error("Failed to resolve remote worktree root: " + outcome.error());
    // The error is the remote side's trimmed stderr; when that is empty, it falls back to the exit
    // code or to the note that a signal ended the command.
    if (!outcome->success()) {
        std::string message = hosts::trim_white_space(utf8::decode_lossy(outcome->err));
        if (message.empty()) {
            message = outcome->exited ? "Remote command failed (exit " +
                                            std::to_string(outcome->exit_code) + ")"
                                      : "Remote command failed (ended by a signal)";
        }
        return make_error(message);
    }
    // pwd prints the absolute path followed by a newline; the trim removes it, and an empty answer
    // is refused.
    std::string root = hosts::trim_white_space(utf8::decode_lossy(outcome->out));
    if (root.empty())
        return make_error("Could not resolve remote worktree root");
    return root;
}

} // namespace pendra::agents
