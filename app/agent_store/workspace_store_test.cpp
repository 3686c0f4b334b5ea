// The store's read-modify-writes: their edge cases on a real file, many writers at once, a kill
// in the middle of a save, and the four rows as the page calls them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent_store/store_commands.hpp"
#include "agent_store/test_support.hpp"
#include "agent_store/workspace_store.hpp"
#include "core/app_data_folder.hpp"
#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"
#include "state/state.hpp"

namespace pendra::agent_store {
namespace {

using testing::read_text;
using testing::TempHome;
namespace fs = std::filesystem;

// A minimal valid record: every required field is set, the status is running and no optional field
// is set. The worktree and branch come from the id, so id a gives /r/a and agent/a.
AgentWorkspace record(const std::string &id, const std::string &task = "t") {
    AgentWorkspace workspace;
    workspace.id = id;
    workspace.repo_path = "/r";
    workspace.worktree_path = "/r/" + id;
    workspace.branch = "agent/" + id;
    workspace.runtime = "codex";
    workspace.task = task;
    workspace.status = "running";
    workspace.created_at = 1;
    return workspace;
}

class WorkspaceStore : public ::testing::Test {
  protected:
    // Each call makes a new Store on the fixture's one mutex and temporary home, so threads in the
    // same test share one lock.
    Store store() { return Store{lock_, home_.env()}; }
    // The store file's path, its folder made.
    fs::path file() { return *workspaces_file_path(home_.env()); }
    // Lists through the store and keeps only the ids; a failed list records a test failure and
    // gives back an empty list instead of stopping the test.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto listed = list_workspaces(store());
        if (!listed) {
            ADD_FAILURE() << listed.error();
            return out;
        }
        for (const auto &workspace : listed.value())
            out.push_back(workspace.id);
        return out;
    }
    TempHome home_;
    std::mutex lock_;
};

// A missing file lists as empty without being created, and the first upsert lifts the version from
// 0 to 1.
TEST_F(WorkspaceStore, ListOnAFreshInstallCreatesNothingAndTheFirstUpsertWritesVersionOne) {
    EXPECT_TRUE(list_workspaces(store())->empty());
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(upsert_workspace(store(), record("a")));
    auto loaded = load_workspaces(file());
    EXPECT_EQ(loaded->version, 1u);
    EXPECT_EQ(loaded->workspaces.size(), 1u);
}

// The third upsert replaces a at index 0 instead of appending it, and its label is gone because
// record("a", "new task") has none.
TEST_F(WorkspaceStore, UpsertReplacesInPlaceAndUnsetsWhatTheArgumentLacks) {
    auto first = record("a");
    first.label = "mine";
    ASSERT_TRUE(upsert_workspace(store(), first));
    ASSERT_TRUE(upsert_workspace(store(), record("b")));
    ASSERT_TRUE(upsert_workspace(store(), record("a", "new task")));
    auto listed = *list_workspaces(store());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "a");
    EXPECT_EQ(listed[0].task, "new task");
    EXPECT_FALSE(listed[0].label);
}

TEST_F(WorkspaceStore, DuplicateIdsChangeOnlyTheFirstAndDeleteRemovesAll) {
    // Starts from a file written directly, with version 3 and id d at indices 0 and 2, to show
    // that upsert and patch touch only the first d.
    ASSERT_TRUE(save_workspaces(file(), {3, {record("d", "1"), record("x"), record("d", "2")}}));
    ASSERT_TRUE(upsert_workspace(store(), record("d", "upserted")));
    AgentWorkspacePatch patch;
    // An empty label is a present value, so the patch sets it to empty text; -3 shows that
    // negative exit codes pass.
    patch.label = "";
    patch.exit_code = -3;
    auto patched = patch_workspace(store(), "d", patch);
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ(patched->label, "");
    EXPECT_EQ(patched->exit_code, -3);
    auto listed = *list_workspaces(store());
    EXPECT_EQ(listed[0].task, "upserted");
    EXPECT_EQ(listed[0].label, "");
    // The second d keeps its own task and has no label, because upsert and patch both stopped at
    // index 0.
    EXPECT_EQ(listed[2].task, "2");
    EXPECT_FALSE(listed[2].label);
    // The version stays 3, since upsert only raises it to at least 1.
    EXPECT_EQ(load_workspaces(file())->version, 3u);

    std::vector<std::string> removed;
    // Delete removes both d records and calls the transcript callback once, with the id.
    ASSERT_TRUE(
        delete_workspace(store(), "d", [&](const std::string &id) { removed.push_back(id); }));
    EXPECT_EQ(ids(), std::vector<std::string>{"x"});
    EXPECT_EQ(removed, std::vector<std::string>{"d"});
}

TEST_F(WorkspaceStore, PatchOfAnUnknownIdFailsWithoutWritingAndDeleteOfOneStillSaves) {
    ASSERT_TRUE(upsert_workspace(store(), record("a")));
    struct stat before {};
    ::stat(file().c_str(), &before);
    // The pause lets a rewrite show as a different modification time, and the inode check would
    // also catch a save made through a new file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto missing = patch_workspace(store(), "nope", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Workspace nope not found");
    struct stat after {};
    ::stat(file().c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // With the file gone, deleting an unknown id still saves the empty document at version 0, and
    // the callback is still called with the id.
    fs::remove(file());
    std::vector<std::string> removed;
    ASSERT_TRUE(
        delete_workspace(store(), "nope", [&](const std::string &id) { removed.push_back(id); }));
    EXPECT_EQ(read_text(file()), "{\n  \"version\": 0,\n  \"workspaces\": []\n}");
    EXPECT_EQ(removed, std::vector<std::string>{"nope"});
}

TEST_F(WorkspaceStore, ADamagedFileFailsEveryCommandOnceAndIsNeverWrittenOver) {
    // Each pass writes the same broken text and runs one operation: 0 list, 1 upsert, 2 patch, 3
    // delete. It then checks that the operation fails with the parse error, that no agents.json is
    // left behind, and that the transcript callback is never called.
    for (int command = 0; command < 4; ++command) {
        SCOPED_TRACE(command);
        std::ofstream(file()) << "{oops";
        bool removed = false;
        Result<void> outcome = ok();
        if (command == 0) {
            auto listed = list_workspaces(store());
            if (!listed)
                outcome = std::move(listed).take_error();
        } else if (command == 1) {
            outcome = upsert_workspace(store(), record("a"));
        } else if (command == 2) {
            auto patched = patch_workspace(store(), "a", {});
            if (!patched)
                outcome = std::move(patched).take_error();
        } else {
            outcome = delete_workspace(store(), "a", [&](const std::string &) { removed = true; });
        }
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Failed to parse agents.json: "))
            << outcome.error();
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_FALSE(removed);
    }
    // Each failed load set the broken file aside under a name starting agents.json.damaged-, so
    // four passes leave four such copies, each holding the broken text.
    std::size_t copies = 0;
    for (auto &entry : fs::directory_iterator(home_.data_folder())) {
        if (entry.path().filename().string().starts_with("agents.json.damaged-")) {
            ++copies;
            EXPECT_EQ(read_text(entry.path()), "{oops");
        }
    }
    EXPECT_EQ(copies, 4u);
}

// Each writer must load the document, add its own record and save while holding the shared lock,
// or one save could drop another's record; all twenty ids must remain.
TEST_F(WorkspaceStore, TwentyThreadsUpsertingDifferentIdsKeepTwentyRecords) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 20; ++i)
        writers.emplace_back(
            [this, i] { EXPECT_TRUE(upsert_workspace(store(), record("w" + std::to_string(i)))); });
    for (auto &writer : writers)
        writer.join();
    auto listed = ids();
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back("w" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

// Written in place, a save cut off by a kill left a truncated agents.json and every record was
// lost with it. The child's file-size limit makes the kernel kill it (SIGXFSZ) in the middle
// of writing the new document, every time.
TEST_F(WorkspaceStore, AKillDuringASaveLeavesThePreviousFileReadable) {
    // Ten small records at version 1: the document that must survive the cut-off save.
    WorkspacesFile before{1, {}};
    for (int i = 0; i < 10; ++i)
        before.workspaces.push_back(record("w" + std::to_string(i)));
    ASSERT_TRUE(save_workspaces(file(), before));
    // A thousand records with 300-character tasks come to well over 300000 bytes, past the child's
    // 100000-byte limit, so the write is cut off partway through.
    WorkspacesFile bigger{2, {}};
    for (int i = 0; i < 1000; ++i)
        bigger.workspaces.push_back(record("w" + std::to_string(i), std::string(300, 'x')));
    pid_t saver = ::fork();
    // Only the child lowers its limit and saves; _exit ends the child without running the test
    // framework's exit handlers.
    if (saver == 0) {
        rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)save_workspaces(file(), bigger);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    // The child must have died from SIGXFSZ; an ordinary exit would mean the limit was never
    // reached and the test shows nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    auto loaded = load_workspaces(file());
    ASSERT_TRUE(loaded) << loaded.error();
    // Both the version and the records are exactly those saved before the fork.
    EXPECT_EQ(loaded->version, 1u);
    EXPECT_EQ(loaded->workspaces, before.workspaces);
    // The cut-off temporary file does not stand in the way of the next save.
    ASSERT_TRUE(save_workspaces(file(), bigger));
    EXPECT_EQ(load_workspaces(file())->workspaces.size(), 1000u);
}

// The rows as the page calls them: compact records in file order, the patch's answer, and
// arguments refused before the store is touched.
class StoreRows : public ::testing::Test {
  protected:
    // The rows build their Store from the process environment, so HOME points at the temporary
    // home and XDG_DATA_HOME is cleared. The shell manages a fresh AppState for the rows to find.
    StoreRows() {
        const char *saved = std::getenv("HOME");
        saved_home_ = saved ? saved : "";
        ::setenv("HOME", home_.home().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        shell_.states().manage(std::make_shared<state::AppState>());
    }
    // Puts HOME back; when HOME was unset before the test, it comes back set to empty text.
    ~StoreRows() override { ::setenv("HOME", saved_home_.c_str(), 1); }

    // Runs a row as a page call would, with the window label main, and then waits for the answer
    // because the blocking command answers later.
    ipc::testing::Answer call(const ipc::CommandRow &row, ipc::Json payload) {
        auto answer = std::make_shared<ipc::testing::Answer>();
        {
            ipc::Invocation invocation(std::string(row.name), {"main", "main"}, std::move(payload),
                                       std::make_unique<ipc::testing::RecordingAnswerer>(answer),
                                       {}, &shell_);
            invocation.set_states(&shell_.states());
            row.run(invocation);
        }
        ipc::testing::wait_for_answer(answer);
        return *answer;
    }

    TempHome home_;
    std::string saved_home_;
    platform::headless::HeadlessShell shell_;
};

TEST_F(StoreRows, AnswerWithCompactRecordsAndRefuseBadArgumentsUntouched) {
    // A null label and an unknown extra key are both accepted, and neither shows up in the stored
    // record.
    ipc::Json workspace = {{"id", "w1"},          {"repoPath", "/r"}, {"worktreePath", "/r/w1"},
                           {"branch", "b"},       {"runtime", "x"},   {"task", "t"},
                           {"status", "running"}, {"createdAt", 5},   {"label", nullptr},
                           {"extra", 1}};
    auto upserted = call(agent_workspace_upsert_row(), {{"workspace", workspace}});
    ASSERT_TRUE(upserted.ok) << upserted.value;
    EXPECT_EQ(upserted.value, nullptr);

    // The answer is compact, with no label and no extra key, and exitCode comes after createdAt in
    // declared order.
    auto patched = call(agent_workspace_patch_row(),
                        {{"id", "w1"}, {"patch", {{"status", "completed"}, {"exitCode", 0}}}});
    ASSERT_TRUE(patched.ok) << patched.value;
    EXPECT_EQ(
        patched.value.dump(),
        R"({"id":"w1","repoPath":"/r","worktreePath":"/r/w1","branch":"b","runtime":"x","task":"t",)"
        R"("status":"completed","createdAt":5,"exitCode":0})");
    auto listed = call(agent_workspace_list_row(), ipc::Json::object());
    EXPECT_EQ(listed.value, ipc::Json::array({patched.value}));

    // A copy of the file, used to check that the two refused calls below leave it byte for byte
    // unchanged.
    std::string before = read_text(home_.data_folder() / "agents.json");
    // done is not one of the seven statuses, so the argument reader refuses the patch before the
    // handler runs.
    auto bad_status =
        call(agent_workspace_patch_row(), {{"id", "w1"}, {"patch", {{"status", "done"}}}});
    EXPECT_FALSE(bad_status.ok);
    EXPECT_TRUE(bad_status.value.get<std::string>().starts_with(
        "invalid args `patch` for command `agent_workspace_patch`"))
        << bad_status.value;
    auto missing = call(agent_workspace_upsert_row(), ipc::Json::object());
    EXPECT_NE(missing.value.get<std::string>().find(
                  "command agent_workspace_upsert missing required key workspace"),
              std::string::npos);
    EXPECT_EQ(read_text(home_.data_folder() / "agents.json"), before);

    // Delete takes the workspace's transcript with it; an id that names no transcript file
    // deletes nothing else.
    set_app_data_folder(home_.data_folder());
    fs::create_directories(home_.data_folder() / "agent-transcripts");
    std::ofstream(home_.data_folder() / "agent-transcripts/w1.log") << "old output";
    std::ofstream(home_.data_folder() / "agents.json.log") << "not a transcript";
    auto deleted = call(agent_workspace_delete_row(), {{"id", "w1"}});
    ASSERT_TRUE(deleted.ok) << deleted.value;
    EXPECT_FALSE(fs::exists(home_.data_folder() / "agent-transcripts/w1.log"));
    // Both the record and the transcript of w1 are gone.
    EXPECT_EQ(call(agent_workspace_list_row(), ipc::Json::object()).value, ipc::Json::array());
    // The delete succeeds with no record matching, and the file outside agent-transcripts must
    // still exist afterwards.
    EXPECT_TRUE(call(agent_workspace_delete_row(), {{"id", "../agents.json"}}).ok);
    EXPECT_TRUE(fs::exists(home_.data_folder() / "agents.json.log"));
}

} // namespace
} // namespace pendra::agent_store
