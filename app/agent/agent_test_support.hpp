// What the agent tests that start real programs share: stand-in `claude`, `codex` and `aider`
// programs first on the PATH that a login shell sets up (through the test's own HOME and
// .profile), an app data folder, and waiting for the events of an agent.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_process.hpp"
#include "platform/headless/headless_shell.hpp"

namespace pendra::agents::testing {

namespace fs = std::filesystem;

// Prints and records what it was given. STANDIN_RECORD names a folder that receives argv (the
// program name and each argument, NUL-terminated), env (its own environment as it was started, NUL-separated) and cwd. STANDIN_MODE:
// "echo" reads one line and prints "got:<line>"; "utf8" prints 3000 times "é€😀"; "sleep"
// prints "ready" and waits for ever. STANDIN_IGNORE_HUP ignores the hang-up signal;
// STANDIN_EXIT is the exit status.
extern const char *const kStandInScript;

class AgentWorld {
  public:
    // stand_in_folder: where the stand-ins go (none: inside the world's own folder).
    explicit AgentWorld(std::optional<fs::path> stand_in_folder = std::nullopt);
    ~AgentWorld();

    const fs::path &root() const { return root_; }
    const fs::path &bin() const { return bin_; }
    // Adds a folder to the PATH that the login shell's profile sets.
    void add_to_login_path(const fs::path &folder);

    platform::headless::HeadlessShell shell;
    state::AppState state;

    // The `agent:output` data of a workspace, joined, and its `agent:exit` payloads.
    std::string output_of(const std::string &workspace_id);
    std::vector<ipc::Json> exits_of(const std::string &workspace_id);
    // Whether every output event of the workspace came before its first exit event.
    bool output_before_exit(const std::string &workspace_id);
    // Waits (generously) until the text appears in the workspace's output.
    bool wait_for_output(const std::string &workspace_id, const std::string &text);
    // Waits until the workspace's exit event was sent and its entry removed; its payload.
    std::optional<ipc::Json> wait_for_exit(const std::string &workspace_id);

  private:
    void write_profile();
    fs::path root_;
    fs::path bin_;
    std::vector<fs::path> login_path_;
    std::map<std::string, std::string> saved_environment_;
};

std::string read_file(const fs::path &file);
// The NUL-terminated words of a record file.
std::vector<std::string> words_of(const std::string &bytes);
// The value of one variable in an env record.
std::optional<std::string> variable_in(const std::string &env_record, const std::string &name);

inline constexpr std::chrono::seconds kGenerousWait{60};

} // namespace pendra::agents::testing
