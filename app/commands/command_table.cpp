/*
 * Builds the single table of commands the pages can call by adding rows from each feature module
 * in one fixed order, which is the order rows() returns them. command_table builds the table on
 * its first call and hands the same const reference to every caller after that. Most rows come
 * from zero-argument factories, while git_row and agent_row take the command name. Rows whose
 * payload is a record receive an argument descriptor from argument_records that names the key the
 * record is read from.
 */
#include "commands/command_table.hpp"

#include "agent/agent_rows.hpp"
#include "agent_mcp/injection_commands.hpp"
#include "agent_store/bootstrap_commands.hpp"
#include "agent_store/store_commands.hpp"
#include "commands/argument_records.hpp"
#include "commands/dispatcher_commands.hpp"
#include "commands/log_commands.hpp"
#include "commands/pty_commands.hpp"
#include "commands/settings_commands.hpp"
#include "context_probes/context_probe.hpp"
#include "corvane/corvane_commands.hpp"
#include "editor/editor_commands.hpp"
#include "files/file_commands.hpp"
#include "fonts/monospace_fonts.hpp"
#include "git/git_rows.hpp"
#include "help/help_commands.hpp"
#include "mcp_bridge/mcp_bridge.hpp"
#include "mcp_client/mcp_client_commands.hpp"
#include "openers/opener_commands.hpp"
#include "pane_files/pane_file_commands.hpp"
#include "preview/preview_commands.hpp"
#include "project_cache/project_cache.hpp"
#include "secrets/secret_commands.hpp"
#include "state/state.hpp"
#include "updater/updater_commands.hpp"
#include "windowing/window_commands.hpp"

namespace pendra::commands {
namespace {

using namespace ipc;
using state::AppState;
using state::EditorState;

constexpr Kind S = Kind::sync;
constexpr Kind A = Kind::async;

// Adds every row in turn. Moving a call changes that command's position in the table, and with it
// the first and last names the tests expect.
void add_rows(CommandTable& t) {
    // Window, pane bridge, dispatcher and log commands.
    t.add(windowing::apply_window_vibrancy_row());
    t.add(mcp_bridge::mcp_answer_row());
    t.add(set_secure_keyboard_entry_row());
    t.add(application_log_write_row());
    t.add(application_log_path_row());
    t.add(application_log_tail_row());
    t.add(application_heartbeat_row());

    // Terminal sessions.
    t.add(create_pty_row());
    // Runs in dispatch order on the calling thread, which only queues the bytes on the
    // session's own writer: keys reach the shell in the order the page sent them.
    t.add(write_pty_row());
    t.add(resize_pty_row());
    t.add(close_pty_row());
    t.add(update_session_cwd_row());
    t.add(get_session_cwd_row());

    // Settings and updates.
    t.add(load_config_row());
    t.add(save_config_row());
    t.add(load_pendra_config_row());
    t.add(updater::get_updater_status_row());
    t.add(updater::check_for_updates_row());
    t.add(updater::install_update_row());
    t.add(windowing::restart_app_row());

    // Help texts, corvane, context probes and MCP servers.
    t.add(help::get_man_page_row());
    t.add(help::get_command_help_row());
    t.add(corvane::corvane_status_row());
    t.add(corvane::corvane_agents_row());
    t.add(context_probes::run_context_probe_row());
    t.add(mcp_client::mcp_list_servers_row());
    t.add(mcp_client::mcp_config_path_row());
    t.add(mcp_client::mcp_config_create_row());
    t.add(mcp_client::mcp_connect_row());
    t.add(mcp_client::mcp_disconnect_row());
    t.add(mcp_client::mcp_list_tools_row());
    t.add(mcp_client::mcp_list_resources_row());
    t.add(mcp_client::mcp_read_resource_row());
    t.add(mcp_client::mcp_call_tool_row());
    t.add(agent_mcp::mcp_agent_injection_row());
    t.add(project_cache::project_cache_read_row());
    t.add(project_cache::project_cache_write_row());
    t.add(project_cache::project_cache_clear_row());

    // Files the terminal works with.
    t.add(pane_files::save_pasted_image_row());
    t.add(pane_files::read_file_text_row());
    t.add(pane_files::save_session_handoff_row());
    t.add(pane_files::read_image_preview_row());

    // Editor and file tree.
    t.add(editor::editor_open_row());
    // The commands on an open document queue their work on the document in dispatch order.
    t.add(editor::editor_viewport_row());
    t.add(editor::editor_info_row());
    t.add(editor::editor_changed_on_disk_row());
    t.add(editor::editor_text_range_row());
    t.add(files::list_files_row());
    t.add(files::list_dir_row());
    t.add(files::workspace_root_row());
    t.add(files::resolve_dir_row());
    t.add(files::rename_path_row());
    t.add(files::create_entry_row());
    t.add(files::duplicate_path_row());
    t.add(files::delete_path_row());
    // The edit record is read from the payload key "edit" by read_edit. A malformed record
    // therefore fails as an argument before the body runs, with an error prefixed by that key.
    t.add(editor::editor_apply_row(edit_arg("edit")));
    t.add(editor::editor_undo_row());
    t.add(editor::editor_redo_row());
    t.add(editor::editor_save_row());
    t.add(editor::editor_close_row());

    // Window preview.
    t.add(preview::dev_preview_capabilities_row());
    t.add(preview::dev_preview_list_windows_row());
    t.add(preview::dev_preview_capture_window_row());
    // Both injection rows read their record from the key "input", each with its own reader, so a
    // pointer record and a key record are validated against different field sets.
    t.add(preview::dev_preview_inject_pointer_row(pointer_input_arg("input")));
    t.add(preview::dev_preview_inject_key_row(key_input_arg("input")));

    // Settings window and secrets.
    t.add(windowing::open_settings_window_row());
    t.add(windowing::close_settings_window_row());
    t.add(secrets::get_data_key_row());
    t.add(secrets::get_api_key_secret_row());
    t.add(secrets::set_api_key_secret_row());

    // Agent workspaces.
    t.add(agent_store::agent_workspace_list_row());
    t.add(agent_store::agent_workspace_upsert_row());
    t.add(agent_store::agent_workspace_patch_row());
    t.add(agent_store::agent_workspace_delete_row());
    // These two agent rows sit among the workspace rows, while the process rows follow further
    // down; agent_row builds each from its command name.
    t.add(agents::agent_row("agent_default_worktree_root"));
    t.add(agents::agent_row("agent_runtime_detect"));

    // Git, worktrees and GitHub.
    t.add(git::git_row("git_repo_root"));
    t.add(git::git_row("git_init_repo"));
    t.add(git::git_row("git_worktree_add"));
    t.add(git::git_row("git_worktree_remove"));
    t.add(git::git_row("git_worktree_list"));
    t.add(git::git_row("git_worktree_diff"));
    t.add(git::git_row("git_worktree_status"));
    t.add(git::git_row("git_default_base_branch"));
    t.add(git::git_row("git_commit_all"));
    t.add(git::git_row("git_merge_into_base"));
    t.add(git::git_row("git_squash_merge_into_base"));
    t.add(git::git_row("git_rebase_onto_base"));
    t.add(git::git_row("git_worktree_operation"));
    t.add(git::git_row("git_continue_operation"));
    t.add(git::git_row("git_abort_operation"));
    t.add(git::git_row("git_discard_changes"));
    t.add(git::git_row("git_push_branch"));
    t.add(git::git_row("git_remote_info"));
    t.add(git::git_row("gh_cli_available"));
    t.add(git::git_row("gh_status"));
    t.add(git::git_row("gh_pr_view"));
    t.add(git::git_row("gh_pr_create"));
    // open_url comes from the openers module but is registered among the git rows, so its place in
    // the order is here.
    t.add(openers::open_url_row());
    t.add(git::git_row("platform_info"));

    // Agent processes.
    t.add(agents::agent_row("agent_spawn"));
    t.add(agents::agent_row("agent_kill"));
    t.add(agents::agent_row("agent_write"));
    t.add(agents::agent_row("agent_is_running"));
    t.add(agents::agent_row("tmux_session_alive"));
    // The bootstrap rows come from agent_store, not from agent_row.
    t.add(agent_store::agent_bootstrap_detect_row());
    t.add(agent_store::agent_bootstrap_run_row());
    t.add(agents::agent_row("agent_transcript_load"));
    t.add(agents::agent_row("agent_transcript_clear"));

    // Desktop integrations and fonts.
    t.add(openers::notify_user_row());
    // The secure keyboard entry query is registered here, far from set_secure_keyboard_entry near
    // the top.
    t.add(is_secure_keyboard_entry_active_row());
    t.add(openers::open_notification_settings_row());
    t.add(openers::open_in_editor_row());
    // This is the last row added; the tests expect list_monospace_fonts at the end of the table.
    t.add(fonts::list_monospace_fonts_row());
}

} // namespace

// Every caller receives the same table, so row addresses from rows() and find() stay valid for the
// rest of the run.
const ipc::CommandTable& command_table() {
    // A function-local static is initialised once even when several threads make the first call.
    // The lambda lets the table be filled and then held as const.
    static const ipc::CommandTable table = [] {
        ipc::CommandTable t;
        add_rows(t);
        return t;
    }();
    return table;
}

} // namespace pendra::commands
