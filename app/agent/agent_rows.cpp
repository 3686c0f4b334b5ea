/*
 * Builds the command-table rows for the agent commands. Each row pairs a command name and a result
 * kind with a lambda and with the argument readers that fill that lambda's parameters in order.
 * The lambdas pass their arguments to agent_process and transcript functions. null_or_error and
 * value_or_error turn each Result into the row's JSON and pass any error on unchanged. Spawning
 * and transcript loading receive a callback that loads or creates the data key rather than a key
 * itself. agent_row finds one row by name by building the whole list again.
 */
#include "agent/agent_rows.hpp"

#include <stdexcept>

#include "agent/agent_control.hpp"
#include "agent/agent_process.hpp"
#include "agent/transcript.hpp"
#include "core/app_data_folder.hpp"
#include "ipc/blocking_command.hpp"
#include "platform/platform.hpp"
#include "secrets/data_key.hpp"

namespace pendra::agents {
namespace {

using ipc::Json;
using ipc::opt_text;
using ipc::text;
using AppStateRef = std::reference_wrapper<state::AppState>;
using ShellRef = std::reference_wrapper<platform::Shell>;
using Text = std::optional<std::string>;

// Reads the shared AppState, looked up under the name "AppState"; every row that acts on running
// agents takes it as its last argument.
ipc::arg::State<state::AppState> app_state() { return ipc::state<state::AppState>("AppState"); }

// Maps a successful void Result to JSON null, or hands on its error unchanged.
Result<Json> null_or_error(Result<void> result) {
    if (!result)
        return std::move(result).take_error();
    return Json(nullptr);
}

// Does what null_or_error does, for results that carry a value: the value itself becomes the JSON
// result, so a bool from tmux_session_alive becomes true or false.
template <typename T> Result<Json> value_or_error(Result<T> result) {
    if (!result)
        return std::move(result).take_error();
    return Json(std::move(result).value());
}

} // namespace

std::vector<ipc::CommandRow> agent_rows() {
    using ipc::blocking_command;
    std::vector<ipc::CommandRow> rows;
    // The readers after each lambda match its parameters one to one, from text("workspaceId")
    // filling workspace_id to app_state() filling state.
    rows.push_back(blocking_command(
        "agent_spawn", "number",
        [](std::string workspace_id, std::string binary, std::vector<std::string> args,
           std::string cwd, std::optional<std::map<std::string, std::string>> env,
           std::optional<bool> encrypt, Text execution, Text host, Text tmux_session,
           ShellRef application, AppStateRef state) -> Result<Json> {
            // Absent arguments get their defaults here: no env gives an empty map, no
            // encryptTranscripts gives false, and no execution gives "local". host and
            // tmux_session stay optional.
            SpawnRequest request{std::move(workspace_id),
                                 std::move(binary),
                                 std::move(args),
                                 std::move(cwd),
                                 env.value_or(std::map<std::string, std::string>{}),
                                 encrypt.value_or(false),
                                 execution.value_or("local"),
                                 std::move(host),
                                 std::move(tmux_session)};
            // A missing data key means a plain transcript, never a failed launch.
            return value_or_error(agent_spawn(application.get(), state.get(), request,
                                              [] { return secrets::load_or_create_data_key(); }));
        },
        text("workspaceId"), text("binary"), ipc::text_list("args"), text("cwd"),
        ipc::opt_text_map("env"), ipc::opt_boolean("encryptTranscripts"), opt_text("execution"),
        opt_text("host"), opt_text("tmuxSession"), ipc::application(), app_state()));
    rows.push_back(blocking_command(
        "agent_kill", "null",
        [](std::string workspace_id, AppStateRef state) {
            return null_or_error(agent_kill(state.get(), workspace_id));
        },
        text("workspaceId"), app_state()));
    rows.push_back(blocking_command(
        "agent_write", "null",
        [](std::string workspace_id, ipc::Bytes data, AppStateRef state) {
            return null_or_error(agent_write(state.get(), workspace_id, data));
        },
        text("workspaceId"), ipc::bytes("data"), app_state()));
    // This is the only row built with ipc::command and Kind::async rather than blocking_command;
    // agent_is_running returns a plain bool, so no error is passed on.
    rows.push_back(ipc::command(
        "agent_is_running", ipc::Kind::async, "bool",
        [](std::string workspace_id, AppStateRef state) -> Result<Json> {
            return Json(agent_is_running(state.get(), workspace_id));
        },
        text("workspaceId"), app_state()));
    rows.push_back(blocking_command(
        "tmux_session_alive", "bool",
        [](std::string session) { return value_or_error(tmux_session_alive(session)); },
        text("session")));
    rows.push_back(blocking_command(
        "agent_default_worktree_root", "text",
        [](Text host, ShellRef) {
            return value_or_error(agent_default_worktree_root(app_data_folder(), host));
        },
        opt_text("host"), ipc::application()));
    rows.push_back(blocking_command(
        "agent_runtime_detect", "bool",
        [](std::string binary, Text host) {
            return value_or_error(agent_runtime_detect(binary, host));
        },
        text("binary"), opt_text("host")));
    rows.push_back(blocking_command(
        "agent_transcript_load", "text",
        [](std::string workspace_id, ShellRef) -> Result<Json> {
            // transcript_path checks the id and creates the transcripts folder first, so an
            // invalid id returns "Invalid workspace id" before anything is read.
            auto path = transcript_path(workspace_id);
            if (!path)
                return std::move(path).take_error();
            // read_transcript_text flushes sealed output still held in memory before it reads, so
            // the text includes chunks appended but not yet written.
            return value_or_error(read_transcript_text(
                *path, [] { return secrets::load_or_create_data_key(); }));
        },
        text("workspaceId"), ipc::application()));
    rows.push_back(blocking_command(
        "agent_transcript_clear", "null",
        [](std::string workspace_id, ShellRef) -> Result<Json> {
            // Clearing goes through the same id check, so an invalid id fails before any unlink.
            auto path = transcript_path(workspace_id);
            if (!path)
                return std::move(path).take_error();
            return null_or_error(remove_transcript(*path));
        },
        text("workspaceId"), ipc::application()));
    return rows;
}

// Rebuilds every row on each call and returns a copy of the match; a name that matches no row
// throws std::logic_error.
ipc::CommandRow agent_row(std::string_view name) {
    for (auto &row : agent_rows()) {
        if (row.name == name)
            return row;
    }
    throw std::logic_error("no agent row named " + std::string(name));
}

} // namespace pendra::agents
