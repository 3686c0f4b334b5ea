/*
 * Registers two blocking IPC commands. The detect command answers with the worktree's steps as
 * JSON. The run command builds its sink lazily, and that sink appends each line plus CR LF to the
 * workspace transcript (sealed with the data key when encryption is asked for and the key loads)
 * and emits the same text as an agent:output event. After a successful run the transcript is
 * flushed and the steps are returned.
 */
#include "agent_store/bootstrap_commands.hpp"

#include "agent/events.hpp"
#include "agent/transcript.hpp"
#include "agent_store/bootstrap.hpp"
#include "ipc/blocking_command.hpp"
#include "secrets/data_key.hpp"

namespace pendra::agent_store {
namespace {

using ipc::Json;
using Shell = std::reference_wrapper<platform::Shell>;

// Each line with CR LF, into the transcript when it can be had, then out as agent:output.
LineSink transcript_and_event_sink(platform::Shell &application, const std::string &workspace_id,
                                   bool encrypt) {
    // The data key is loaded or created only when encryption is requested.
    std::optional<secrets::DataKey> key;
    if (encrypt) {
        // Without a key the lines are still worth keeping: they are written unsealed.
        if (auto loaded = secrets::load_or_create_data_key())
            key = *loaded;
    }
    // When no transcript path can be had, lines are still emitted as events.
    std::optional<std::filesystem::path> transcript;
    if (auto path = agents::transcript_path(workspace_id))
        transcript = *path;
    // workspace_id, the path and the key are copied into the sink, but application is held by
    // reference and must outlive the run. Both reader threads may call this sink at the same time.
    return [&application, workspace_id, transcript, key](std::string_view stream,
                                                         const std::string &line) {
        std::string text = line + "\r\n";
        if (transcript)
            agents::append_transcript(*transcript, text, key);
        agents::emit_agent_output(application,
                                  {workspace_id, std::string(stream), std::move(text)});
    };
}

} // namespace

ipc::CommandRow agent_bootstrap_detect_row() {
    return ipc::blocking_command(
        "agent_bootstrap_detect", "list of record BootstrapStep",
        [](std::string worktree_path, std::optional<std::string> host) -> Result<Json> {
            auto steps = bootstrap_detect(host, worktree_path);
            if (!steps)
                return std::move(steps).take_error();
            return bootstrap_steps_json(*steps);
        },
        ipc::plain_text("worktreePath"), ipc::opt_plain_text("host"));
}

ipc::CommandRow agent_bootstrap_run_row() {
    return ipc::blocking_command(
        "agent_bootstrap_run", "list of record BootstrapStep",
        [](std::string workspace_id, std::string worktree_path, std::optional<bool> encrypt,
           std::optional<std::string> host, Shell application) -> Result<Json> {
            // The factory is called only when there are steps. An empty worktree therefore loads
            // no key and looks up no transcript.
            auto steps = bootstrap_run(host, worktree_path, [&] {
                return transcript_and_event_sink(application, workspace_id,
                                                 encrypt.value_or(false));
            });
            if (!steps)
                return std::move(steps).take_error();
            // Sealed lines may wait in memory for a moment; the agent that starts next reads
            // the transcript from disk.
            if (auto path = agents::transcript_path(workspace_id))
                agents::flush_transcript(*path);
            return bootstrap_steps_json(*steps);
        },
        ipc::text("workspaceId"), ipc::plain_text("worktreePath"),
        ipc::opt_boolean("encryptTranscripts"), ipc::opt_plain_text("host"), ipc::application());
}

} // namespace pendra::agent_store
