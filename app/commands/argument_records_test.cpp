/*
 * Pins the exact error texts of the record readers and of the agent workspace readers they
 * re-export. Successful reads show that unknown keys are ignored, null optionals stay unset and
 * integers are accepted where a double is expected. Failures are compared as whole strings through
 * failure(), so any change in wording, in field order or in which error comes first shows up here.
 */
#include "commands/argument_records.hpp"

#include <gtest/gtest.h>

namespace pendra::commands {
namespace {

using ipc::Json;

// A copy of a record with one field replaced.
Json with(Json record, const char* key, Json value) {
    record[key] = std::move(value);
    return record;
}


// The text of a failed read, or "" when the read succeeded.
template <typename T>
std::string failure(const Result<T>& result) {
    return result ? std::string() : result.error();
}

TEST(ArgumentRecords, Edit) {
    // The extra key x is ignored, and the small integers fit the u64 positions.
    auto edit = read_edit({{"startLine", 1}, {"startCh", 2}, {"endLine", 3}, {"endCh", 4}, {"text", "ab"}, {"x", 0}});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->start_line, 1u);
    EXPECT_EQ(edit->end_ch, 4u);
    EXPECT_EQ(edit->text, "ab");

    struct Case {
        const char* name;
        Json value;
        const char* error;
    };
    // Each case stops at the first failing field: {text: ""} reports startLine even though the
    // three other position fields are missing too.
    const Case cases[] = {
        {"first missing field in declared order", Json{{"text", ""}}, "missing field `startLine`"},
        {"negative position", Json{{"startLine", -1}}, "invalid value: integer `-1`, expected u64"},
        {"null text", Json{{"startLine", 0}, {"startCh", 0}, {"endLine", 0}, {"endCh", 0}, {"text", nullptr}},
         "invalid type: null, expected a string"},
        {"a list", Json::array(), "invalid type: sequence, expected struct Edit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(read_edit(c.value)), c.error);
    }
}

TEST(ArgumentRecords, PreviewInputs) {
    // y is the integer 1 yet reads as the double 1.0, and a null button counts as absent.
    auto pointer = read_preview_pointer_input(
        {{"windowId", 7}, {"action", "wheel"}, {"x", 0.25}, {"y", 1}, {"wheelY", -3.5}, {"button", nullptr}});
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->window_id, 7u);
    EXPECT_EQ(pointer->y, 1.0);
    EXPECT_FALSE(pointer->button);
    EXPECT_EQ(pointer->wheel_y, -3.5);
    EXPECT_FALSE(pointer->modifiers);

    auto key = read_preview_key_input(
        {{"windowId", 1}, {"action", "down"}, {"keyCode", 12}, {"key", "q"}, {"text", "q"}, {"modifiers", 9}, {"repeat", true}});
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_code, 12);
    EXPECT_EQ(key->text, "q");
    EXPECT_EQ(key->modifiers, 9u);

    EXPECT_EQ(failure(read_preview_pointer_input({{"windowId", 1}, {"action", "move"}, {"x", "0"}})),
              "invalid type: string \"0\", expected f64");
    // 4294967296 is one past the largest u32, 4294967295, so windowId fails before the missing
    // action is noticed.
    EXPECT_EQ(failure(read_preview_pointer_input({{"windowId", 4294967296LL}})),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(failure(read_preview_key_input({{"windowId", 1}, {"action", "up"}, {"keyCode", 1}})),
              "missing field `key`");
    // 70000 exceeds the u16 maximum of 65535, so keyCode is refused even though key is present.
    EXPECT_EQ(failure(read_preview_key_input({{"windowId", 1}, {"action", "up"}, {"keyCode", 70000}, {"key", "a"}})),
              "invalid value: integer `70000`, expected u16");
}

TEST(ArgumentRecords, AgentWorkspaceAndPatch) {
    // The eight required fields. createdAt is signed, so -5 is accepted.
    const Json minimal = {{"id", "w1"},     {"repoPath", "/r"}, {"worktreePath", "/r/w"},   {"branch", "b"},
                          {"runtime", "x"}, {"task", "t"},      {"status", "waiting-input"}, {"createdAt", -5}};
    auto workspace = read_agent_workspace(minimal);
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->created_at, -5);
    EXPECT_FALSE(workspace->label);

    Json full = minimal;
    full.update({{"startedAt", 1}, {"completedAt", 2}, {"exitCode", -1}, {"sessionId", "s"}, {"label", nullptr},
                 {"notes", ""}, {"execution", "ssh"}, {"sshHost", "h"}, {"tmuxSession", "m"}});
    workspace = read_agent_workspace(full);
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->exit_code, -1);
    EXPECT_FALSE(workspace->label);   // null is unset
    EXPECT_EQ(workspace->notes, "");  // an empty text is a value
    EXPECT_EQ(workspace->ssh_host, "h");

    struct Case {
        const char* name;
        Json value;
        const char* error;
    };
    // With both createdAt and task removed, the error names task, so task is read before
    // createdAt.
    Json no_created = minimal;
    no_created.erase("createdAt");
    no_created.erase("task");
    // A fraction is refused for an integer time, and status must match one of the seven listed
    // spellings exactly.
    const Case cases[] = {
        {"first missing required field", no_created, "missing field `task`"},
        {"fractional time", with(minimal, "createdAt", 1.5),
         "invalid type: floating point `1.5`, expected i64"},
        {"status is case-sensitive", with(minimal, "status", "done"),
         "unknown variant `done`, expected one of `queued`, `running`, `waiting-input`, `completed`, `errored`, "
         "`paused`, `archived`"},
        {"null required field", with(minimal, "branch", nullptr), "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(read_agent_workspace(c.value)), c.error);
    }

    // Fields left out of a patch, such as exitCode, stay unset, a null label is unset, and the
    // unknown key x is ignored.
    auto patch = read_agent_workspace_patch({{"status", "paused"}, {"completedAt", 9}, {"label", nullptr}, {"x", 1}});
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->status, "paused");
    EXPECT_EQ(patch->completed_at, 9);
    EXPECT_FALSE(patch->label);
    EXPECT_FALSE(patch->exit_code);
    EXPECT_EQ(failure(read_agent_workspace_patch({{"notes", 5}})), "invalid type: integer `5`, expected a string");
    // Only the first 26 characters are compared, the text up to and including the comma after
    // `Running`. The list of statuses that follows is therefore not checked again.
    EXPECT_EQ(failure(read_agent_workspace_patch({{"status", "Running"}})).substr(0, 26), "unknown variant `Running`,");
    // A null payload is not an object, so the patch reader fails before looking at any field.
    EXPECT_EQ(failure(read_agent_workspace_patch(Json(nullptr))), "invalid type: null, expected struct AgentWorkspacePatch");
}

} // namespace
} // namespace pendra::commands
