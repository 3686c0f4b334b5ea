/*
 * Builds the four command rows the interface calls to list, insert or replace, patch and delete
 * agent workspace records. Each row is a blocking command. Its handler receives the decoded
 * arguments, the shell and the AppState, builds a Store from AppState's store lock and the process
 * environment, and hands off to the matching store function. A store error goes back unchanged as
 * the answer. A success becomes JSON: an array of records, the patched record, or null. The
 * handler takes typed arguments, so a bad payload is refused while decoding and never reaches the
 * store.
 */
#include "agent_store/store_commands.hpp"

#include "agent/transcript.hpp"
#include "agent_store/workspace_store.hpp"
#include "ipc/blocking_command.hpp"
#include "state/state.hpp"

namespace pendra::agent_store {
namespace {

using ipc::Json;
using Shell = std::reference_wrapper<platform::Shell>;
using AppStateRef = std::reference_wrapper<state::AppState>;

// Argument that looks up the managed AppState by the name AppState; every row takes it last so
// store_of can reach the store lock.
ipc::arg::State<state::AppState> app_state() {
    return ipc::state<state::AppState>("AppState");
}
// Payload argument read from the given key with read_agent_workspace, so a malformed record fails
// with that reader's error before the handler is called.
ipc::arg::Payload<AgentWorkspace> workspace_arg(std::string_view key) {
    return {key, "record AgentWorkspace", read_agent_workspace};
}
ipc::arg::Payload<AgentWorkspacePatch> patch_arg(std::string_view key) {
    return {key, "record AgentWorkspacePatch", read_agent_workspace_patch};
}

// A new Store for each call. It borrows AppState's store lock, which is dereferenced and so must
// be set. The file path comes from the process environment, which the StoreRows test relies on
// when it points HOME at a temporary folder.
Store store_of(state::AppState &app) {
    return Store{*app.agent_store_lock, paths::Environment::process()};
}

// A workspace's transcript goes with its record. An id that names no transcript file (one with
// a slash, say) and a transcript that cannot be removed are left alone: the record is gone.
void remove_transcript_of(const std::string &id) {
    if (auto path = agents::transcript_path(id))
        (void)agents::remove_transcript(*path);
}

} // namespace

ipc::CommandRow agent_workspace_list_row() {
    return ipc::blocking_command(
        "agent_workspace_list", "list of record AgentWorkspace",
        [](Shell, AppStateRef app) -> Result<Json> {
            // The whole list is loaded under the lock; it is turned into JSON after
            // list_workspaces has returned and released it.
            auto listed = list_workspaces(store_of(app));
            if (!listed)
                return std::move(listed).take_error();
            Json records = Json::array();
            for (const auto &workspace : *listed)
                records.push_back(workspace_json(workspace));
            return records;
        },
        ipc::application(), app_state());
}

ipc::CommandRow agent_workspace_upsert_row() {
    return ipc::blocking_command(
        "agent_workspace_upsert", "null",
        [](AgentWorkspace workspace, Shell, AppStateRef app) -> Result<Json> {
            // The record has already passed read_agent_workspace (required fields present, known
            // status); the answer is null, so a caller wanting the stored form lists again.
            auto saved = upsert_workspace(store_of(app), workspace);
            if (!saved)
                return std::move(saved).take_error();
            return Json(nullptr);
        },
        workspace_arg("workspace"), ipc::application(), app_state());
}

ipc::CommandRow agent_workspace_patch_row() {
    return ipc::blocking_command(
        "agent_workspace_patch", "record AgentWorkspace",
        [](std::string id, AgentWorkspacePatch patch, Shell, AppStateRef app) -> Result<Json> {
            // An unknown id answers with the store's not-found text; on success the answer is the
            // record after the patch, as it was saved.
            auto patched = patch_workspace(store_of(app), id, patch);
            if (!patched)
                return std::move(patched).take_error();
            return workspace_json(*patched);
        },
        ipc::text("id"), patch_arg("patch"), ipc::application(), app_state());
}

ipc::CommandRow agent_workspace_delete_row() {
    return ipc::blocking_command(
        "agent_workspace_delete", "null",
        [](std::string id, Shell, AppStateRef app) -> Result<Json> {
            // remove_transcript_of runs inside delete_workspace only after its save succeeds and
            // while the lock is still held, so a failed save leaves the transcript in place.
            auto deleted = delete_workspace(store_of(app), id, remove_transcript_of);
            if (!deleted)
                return std::move(deleted).take_error();
            return Json(nullptr);
        },
        ipc::text("id"), ipc::application(), app_state());
}

} // namespace pendra::agent_store
