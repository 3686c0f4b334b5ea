/*
 * Tests the whole command table against a headless shell. It checks the table's size, name lengths
 * and sync count, that every row extracts its page arguments before running a body, that malformed
 * record arguments are answered with the reader's message, and that folder arguments containing
 * NUL are refused. Each row runs through an Invocation with a recording answerer and a binder
 * whose channels swallow everything. The test waits for the answer before reading it, because some
 * rows answer from the blocking pool.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"
#include "state/state.hpp"

namespace pendra::commands {
namespace {

using ipc::Json;

// A copy of a record with one field replaced.
Json with(Json record, const char* key, Json value) {
    record[key] = std::move(value);
    return record;
}

using ipc::testing::Answer;

// The commands whose bodies this build has; every other row must refuse to pretend.
const std::set<std::string> kBuiltBodies = {
    "apply_window_vibrancy",
    "mcp_answer",
    "mcp_list_servers",
    "mcp_config_path",
    "mcp_config_create",
    "mcp_connect",
    "mcp_disconnect",
    "mcp_list_tools",
    "mcp_list_resources",
    "mcp_read_resource",
    "mcp_call_tool",
    "run_context_probe",
    "project_cache_read",
    "project_cache_write",
    "project_cache_clear",
    "restart_app",
    "open_settings_window",
    "close_settings_window",
    "set_secure_keyboard_entry",
    "application_log_write",
    "application_log_path",
    "application_log_tail",
    "application_heartbeat",
    "dev_preview_capabilities",
    "dev_preview_list_windows",
    "dev_preview_capture_window",
    "dev_preview_inject_pointer",
    "dev_preview_inject_key",
    "corvane_status",
    "corvane_agents",
    "mcp_agent_injection",
    "is_secure_keyboard_entry_active",
    "create_pty",
    "write_pty",
    "resize_pty",
    "close_pty",
    "update_session_cwd",
    "get_session_cwd",
    "load_config",
    "save_config",
    "load_pendra_config",
    "get_updater_status",
    "check_for_updates",
    "install_update",
    "editor_list_files",
    "editor_list_dir",
    "editor_workspace_root",
    "editor_resolve_dir",
    "editor_rename_path",
    "editor_create_entry",
    "editor_duplicate_path",
    "editor_delete_path",
    "save_pasted_image",
    "read_file_text",
    "save_session_handoff",
    "read_image_preview",
    "open_url",
    "get_data_key",
    "get_api_key_secret",
    "set_api_key_secret",
    "list_monospace_fonts",
    "get_man_page",
    "get_command_help",
    "editor_open",
    "editor_viewport",
    "editor_info",
    "editor_changed_on_disk",
    "editor_text_range",
    "editor_apply",
    "editor_undo",
    "editor_redo",
    "editor_save",
    "editor_close",
    "git_repo_root",
    "git_init_repo",
    "git_worktree_add",
    "git_worktree_remove",
    "git_worktree_list",
    "git_worktree_diff",
    "git_worktree_status",
    "git_default_base_branch",
    "git_commit_all",
    "git_merge_into_base",
    "git_squash_merge_into_base",
    "git_rebase_onto_base",
    "git_worktree_operation",
    "git_continue_operation",
    "git_abort_operation",
    "git_discard_changes",
    "git_push_branch",
    "git_remote_info",
    "gh_cli_available",
    "gh_status",
    "gh_pr_view",
    "gh_pr_create",
    "platform_info",
    "agent_workspace_list",
    "agent_workspace_upsert",
    "agent_workspace_patch",
    "agent_workspace_delete",
    "agent_bootstrap_detect",
    "agent_bootstrap_run",
    "notify_user",
    "open_notification_settings",
    "open_in_editor",
    "agent_default_worktree_root",
    "agent_runtime_detect",
    "agent_spawn",
    "agent_kill",
    "agent_write",
    "agent_is_running",
    "tmux_session_alive",
    "agent_transcript_load",
    "agent_transcript_clear",
};

// A channel sender that accepts every message and every byte span and never reports closed, so
// rows that stream see each send succeed and produce no output.
struct NullSender : ipc::ChannelSender {
    bool send(const Json&) override { return true; }
    bool send_data(std::span<const std::uint8_t>) override { return true; }
    bool closed() const override { return false; }
    void close() override {}
};
// Binds any channel id to a new NullSender, so the sample channel "__CHANNEL__:7" always binds.
struct NullBinder : ipc::ChannelBinder {
    Result<std::shared_ptr<ipc::ChannelSender>> bind(std::uint64_t) override {
        return std::shared_ptr<ipc::ChannelSender>(std::make_shared<NullSender>());
    }
};

// A well-formed value for each payload type of the table.
Json sample(const std::string& type) {
    static const std::map<std::string, Json> samples = {
        {"text", "x"},
        {"bool", true},
        {"uint8", 1},
        {"uint16", 1},
        {"uint32", 1},
        {"uint64", 1},
        {"float64", 1.5},
        {"bytes", Json::array({1, 2})},
        {"[text]", Json::array({"a"})},
        {"{text: text}", Json{{"A", "1"}}},
        {"JSON", Json{{"any", 1}}},
        {"channel", "__CHANNEL__:7"},
        {"record Edit", Json{{"startLine", 0}, {"startCh", 0}, {"endLine", 0}, {"endCh", 1}, {"text", ""}}},
        {"record PreviewPointerInput", Json{{"windowId", 1}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}}},
        {"record PreviewKeyInput", Json{{"windowId", 1}, {"action", "down"}, {"keyCode", 0}, {"key", "a"}}},
        {"record AgentWorkspace",
         Json{{"id", "w"}, {"repoPath", "/r"}, {"worktreePath", "/w"}, {"branch", "b"}, {"runtime", "r"},
              {"task", "t"}, {"status", "queued"}, {"createdAt", 1}}},
        {"record AgentWorkspacePatch", Json::object()},
    };
    auto it = samples.find(type);
    // An unknown type records a failure but yields a null Json, so the loop over rows goes on and
    // reports every missing sample.
    if (it == samples.end()) ADD_FAILURE() << "no sample for type " << type;
    return it == samples.end() ? Json() : it->second;
}

class CommandTableTest : public ::testing::Test {
  protected:
    // Registers the six state objects with the shell's registry before any row runs, since each
    // invocation is given these states.
    CommandTableTest() {
        auto& states = shell_.states();
        states.manage(std::make_shared<state::AppState>());
        states.manage(std::make_shared<state::AppLog>());
        states.manage(std::make_shared<state::Watchdog>());
        states.manage(std::make_shared<state::McpManager>());
        states.manage(std::make_shared<state::EditorState>());
        states.manage(std::make_shared<state::McpBridge>());
    }

    // Runs one row against the payload and returns a copy of what the recorder captured.
    Answer run(const ipc::CommandRow& row, Json payload) {
        auto answer = std::make_shared<Answer>();
        {
            // The Answer is shared with the recorder, so it can still be read after the invocation
            // is destroyed at the end of the block.
            ipc::Invocation invocation(std::string(row.name), {"main", "main"}, std::move(payload),
                                       std::make_unique<ipc::testing::RecordingAnswerer>(answer),
                                       std::make_shared<NullBinder>(), &shell_);
            invocation.set_states(&shell_.states());
            row.run(invocation);
        }
        // Rows that work on the blocking pool answer from there.
        ipc::testing::wait_for_answer(answer);
        // Takes the recorder's lock before copying, so a pool thread cannot write the answer while
        // it is being read.
        std::lock_guard guard(ipc::testing::RecordingAnswerer::lock());
        return *answer;
    }

    platform::headless::HeadlessShell shell_;
};

// Fixes the table's shape at 114 rows. Each name is 8 to 31 characters long, like open_url and
// is_secure_keyboard_entry_active. No name has 28 to 30 characters, and twelve names each have 11
// and 18 characters, such as editor_info with 11.
TEST_F(CommandTableTest, ShapeOfTheTable) {
    const auto& rows = command_table().rows();
    ASSERT_EQ(rows.size(), 114u);
    std::map<std::size_t, int> by_length;
    int sync = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_GE(row.name.size(), 8u);
        EXPECT_LE(row.name.size(), 31u);
        ++by_length[row.name.size()];
        if (row.kind == ipc::Kind::sync) ++sync;
        // find must return this very row, so two rows that share a name cannot both pass.
        EXPECT_EQ(command_table().find(row.name), &row);
    }
    // write_pty and the nine commands on an open document join the twelve so that keystrokes
    // and edits keep the order the page sent them; the three key commands may wait on the
    // system keyring and run on the blocking pool.
    EXPECT_EQ(sync, 22);
    // by_length[length] inserts a zero entry for an absent length, so a missing length reads as 0
    // instead of failing.
    for (std::size_t length : {28u, 29u, 30u}) EXPECT_EQ(by_length[length], 0) << length;
    EXPECT_EQ(by_length[11], 12);
    EXPECT_EQ(by_length[18], 12);
    // Registration order is visible through rows(), so these two checks pin the first and last add
    // calls.
    EXPECT_EQ(rows.front().name, "apply_window_vibrancy");
    EXPECT_EQ(rows.back().name, "list_monospace_fonts");
}

// Every row reads its real arguments: an empty payload names the first required one, and a
// well-formed payload reaches the body, which for a body not in this build never succeeds.
TEST_F(CommandTableTest, EveryRowExtractsItsArgumentsAndNeverFakesABody) {
    // For each row, builds a payload with a sample for every argument the page supplies, skipping
    // from_shell ones. It also records the first non-optional key in row.args order.
    for (const auto& row : command_table().rows()) {
        const std::string name(row.name);
        SCOPED_TRACE(name);
        Json payload = Json::object();
        std::string first_required;
        for (const auto& arg : row.args) {
            if (arg.from_shell) continue;
            payload[arg.key] = sample(arg.type);
            if (!arg.optional && first_required.empty()) first_required = arg.key;
        }
        // A row with a required argument runs once with an empty object and must fail naming that
        // first key, so arguments are checked before the body, in row.args order.
        if (!first_required.empty()) {
            auto missing = run(row, Json::object());
            EXPECT_FALSE(missing.ok);
            EXPECT_EQ(missing.value, "invalid args `" + first_required + "` for command `" + name +
                                         "`: command " + name + " missing required key " + first_required);
        }
        // Rows with a body in this build stop after the missing-argument check. The rest must also
        // accept the full sample payload and reach their body.
        if (kBuiltBodies.count(name) != 0) continue;
        auto answer = run(row, payload);
        // There must be exactly one answer, failing with the command name followed by ": not
        // available in this build".
        EXPECT_EQ(answer.count, 1);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, name + ": not available in this build");
    }
}

// Each case feeds one malformed argument to a row and expects the reader's message, prefixed with
// the payload key and the command name.
TEST_F(CommandTableTest, RecordArgumentsAreCheckedBeforeTheBody) {
    struct Case {
        const char* name;
        const char* command;
        Json payload;
        std::string error;
    };
    const Json workspace = sample("record AgentWorkspace");
    // Values sit just past each limit: 256 is one above the u8 maximum 255, and 3000000000 is
    // above the i32 maximum 2147483647. With id -1 and edit 1 both wrong, only id is reported, so
    // extraction stops at the first failing argument.
    const Case cases[] = {
        {"edit field missing", "editor_apply",
         {{"id", 1}, {"edit", {{"startLine", 0}, {"startCh", 0}, {"endLine", 0}, {"text", ""}}}},
         "invalid args `edit` for command `editor_apply`: missing field `endCh`"},
        {"edit not an object", "editor_apply", {{"id", 1}, {"edit", "x"}},
         "invalid args `edit` for command `editor_apply`: invalid type: string \"x\", expected struct Edit"},
        {"id checked before edit", "editor_apply", {{"id", -1}, {"edit", 1}},
         "invalid args `id` for command `editor_apply`: invalid value: integer `-1`, expected u64"},
        {"pointer button too wide", "dev_preview_inject_pointer",
         {{"input", {{"windowId", 1}, {"action", "down"}, {"x", 0}, {"y", 0}, {"button", 256}}}},
         "invalid args `input` for command `dev_preview_inject_pointer`: invalid value: integer `256`, expected u8"},
        {"key code as text", "dev_preview_inject_key",
         {{"input", {{"windowId", 1}, {"action", "down"}, {"keyCode", "a"}, {"key", "a"}}}},
         "invalid args `input` for command `dev_preview_inject_key`: invalid type: string \"a\", expected u16"},
        {"workspace status outside the set", "agent_workspace_upsert",
         {{"workspace", with(workspace, "status", "Running")}},
         "invalid args `workspace` for command `agent_workspace_upsert`: unknown variant `Running`, expected one "
         "of `queued`, `running`, `waiting-input`, `completed`, `errored`, `paused`, `archived`"},
        {"patch exit code too wide", "agent_workspace_patch",
         {{"id", "w"}, {"patch", {{"exitCode", 3000000000LL}}}},
         "invalid args `patch` for command `agent_workspace_patch`: invalid value: integer `3000000000`, expected i32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = run(*command_table().find(c.command), c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
}

// A folder with a NUL was cut at the NUL where it became a C string: the shell started in
// "/tmp" when the page asked for "/tmp\0/elsewhere".
TEST_F(CommandTableTest, FoldersWithANulAreRefused) {
    // The length 15 keeps the NUL and the text after it; building the string from the literal
    // alone would stop at "/tmp".
    const std::string folder("/tmp\0/elsewhere", 15);
    const std::string cause = "invalid value: string \"/tmp\\u0000/elsewhere\", expected a string without NUL characters";
    auto created = run(*command_table().find("create_pty"),
                       {{"rows", 24}, {"cols", 80}, {"pixelWidth", 0}, {"pixelHeight", 0}, {"cwd", folder},
                        {"channel", "__CHANNEL__:1"}});
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.value, "invalid args `cwd` for command `create_pty`: " + cause);
    // update_session_cwd applies the same rule to its cwd argument, so both commands tested here
    // refuse the folder before their bodies run.
    auto updated = run(*command_table().find("update_session_cwd"), {{"sessionId", "s"}, {"cwd", folder}});
    EXPECT_EQ(updated.value, "invalid args `cwd` for command `update_session_cwd`: " + cause);
}

} // namespace
} // namespace pendra::commands
