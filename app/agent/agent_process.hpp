// Starting a coding agent in a pseudo-terminal of 40 rows and 120 columns (locally, inside a
// local tmux session, or through ssh), registering it in the agents map, and the two threads
// that look after it: the reader copies what it prints into the transcript and `agent:output`
// events, the waiter reaps it, lets the reader finish, sends `agent:exit` and forgets it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "pty/pseudo_terminal.hpp"
#include "secrets/envelope.hpp"
#include "state/state.hpp"

namespace pendra::platform {
class Shell;
}

namespace pendra::agents {

// The terminal's input side; agent_write holds the lock for a whole write.
struct AgentWriter {
    std::mutex lock;
    pty::TerminalWriter writer;
    explicit AgentWriter(pty::TerminalWriter w) : writer(std::move(w)) {}
};

// What can signal the started process. The waiter marks it reaped under `lock` before it
// reaps the process, and a signal is sent only under the same lock while not reaped, so a
// signal can never reach another process that was given the same id afterwards.
struct KillHandle {
    std::mutex lock;
    int pid = 0;
    bool reaped = false;
};

// One running agent, under its workspace id in AppState's agents map.
struct RunningAgent {
    std::shared_ptr<AgentWriter> writer;
    std::shared_ptr<KillHandle> killer; // empty once agent_kill took it
    std::uint32_t pid = 0;
};

struct SpawnRequest {
    std::string workspace_id;
    std::string binary;
    std::vector<std::string> args;
    std::string cwd;
    std::map<std::string, std::string> env;
    bool encrypt_transcripts = false;
    std::string execution = "local"; // "tmux" and "ssh"; anything else runs locally
    std::optional<std::string> host;
    std::optional<std::string> tmux_session;
};

inline constexpr std::uint16_t kAgentRows = 40;
inline constexpr std::uint16_t kAgentColumns = 120;
// One read of the agent's terminal; each read is one transcript append and one event.
inline constexpr std::size_t kAgentReadBytes = 8192;

// "Invalid runtime binary name" unless 1 to 64 bytes of letters and digits of any script, '-',
// '.' and '_'.
Result<void> validate_runtime_binary(const std::string &name);

// The program's absolute path as the user's login shell finds it (`command -v` in `sh -l`).
Result<std::string> resolve_binary(const std::string &name);

// The process the request describes, before the environment is added: program and arguments
// (argv[0] excluded) and the local working folder (none for ssh). Checks the request.
struct AgentCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> working_folder;
};
Result<AgentCommand> agent_command(const SpawnRequest &request);

// The environment of the started process (or of the local tmux or ssh client): this
// process's, the terminal variables, and the request's `env`, which may not set PATH, LD_*
// or SSH_* (they would change which programs run or where ssh connects).
Result<std::map<std::string, std::string>>
agent_environment(const std::map<std::string, std::string> &request_env);

using DataKeySource = std::function<Result<secrets::DataKey>()>;

// Starts the agent and its threads; the process id (0 when unknown). `data_key` is asked only
// when the request wants a sealed transcript; its failure means a plain one.
Result<std::uint32_t> agent_spawn(platform::Shell &application, state::AppState &state,
                                  const SpawnRequest &request, const DataKeySource &data_key);

} // namespace pendra::agents
