#include "editor/editor_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "path_text.hpp"
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ipc/dispatcher.hpp"
#include "ipc/test_support.hpp"
#include "runtime/runtime.hpp"

namespace pendra::editor {
namespace {

namespace fs = std::filesystem;
using ipc::Json;
using ipc::testing::Answer;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "pendra-editor-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    std::string file(const std::string &name, const std::string &bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class EditorCommands : public ::testing::Test {
  protected:
    EditorCommands() {
        states_.manage(editors_);
        auto spawn = [this](std::function<void()> job) { workers_.spawn(std::move(job)); };
        table_.add(editor_open_row(spawn));
        table_.add(editor_viewport_row());
        table_.add(editor_info_row());
        table_.add(editor_changed_on_disk_row());
        table_.add(editor_text_range_row());
        table_.add(editor_apply_row(commands::edit_arg("edit")));
        table_.add(editor_undo_row());
        table_.add(editor_redo_row());
        table_.add(editor_save_row());
        table_.add(editor_close_row());
    }

    Answer call(std::string name, Json payload) {
        auto answer = dispatch(std::move(name), std::move(payload));
        ipc::testing::wait_for_answer(answer);
        return *answer;
    }
    std::shared_ptr<Answer> dispatch(std::string name, Json payload) {
        auto answer = std::make_shared<Answer>();
        auto invocation =
            ipc::testing::make_invocation(std::move(name), std::move(payload), answer);
        EXPECT_TRUE(dispatcher_.dispatch(invocation));
        return answer;
    }
    std::uint64_t open(const std::string &path) {
        Answer a = call("editor_open", {{"path", path}});
        EXPECT_TRUE(a.ok) << a.value.dump();
        return a.value.value("id", 0u);
    }
    static Json edit(std::uint64_t line, std::uint64_t ch, std::string text) {
        return {
            {"startLine", line}, {"startCh", ch}, {"endLine", line}, {"endCh", ch}, {"text", text}};
    }

    Folder folder_;
    std::shared_ptr<state::EditorState> editors_ = std::make_shared<state::EditorState>();
    ipc::StateRegistry states_;
    ipc::CommandTable table_;
    runtime::Runtime workers_{runtime::Runtime::Options{8}};
    ipc::Dispatcher dispatcher_{table_, states_,
                                [this](std::function<void()> task) { workers_.spawn(task); }};
};

// A file whose name is not UTF-8, named as the file listing names it, once could not be opened.
TEST_F(EditorCommands, OpensANameThatIsNotUtf8) {
    const std::string path = folder_.file("caf\xE9.c", "int x;\n");
    const std::string sent = edit::path_to_text(path);
    Answer opened = call("editor_open", {{"path", sent}});
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_EQ(opened.value["path"], sent);
}

TEST_F(EditorCommands, OpenHandsOutIdsAndAFailedOpenUsesOneUp) {
    const std::string path = folder_.file("a.ts", "let a = 1;\r\n");
    Answer first = call("editor_open", {{"path", path}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(first.value.dump(), Json({{"id", 1},
                                        {"path", path},
                                        {"language", "TypeScript"},
                                        {"lineCount", 1},
                                        {"lineEnding", "crlf"},
                                        {"readOnly", false},
                                        {"revision", 0},
                                        {"dirty", false}})
                                      .dump());
    Answer folder = call("editor_open", {{"path", folder_.path.string()}});
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.value, folder_.path.string() + " is a directory");
    EXPECT_EQ(open(path), 3u); // the same path again: a new, independent document
    call("editor_apply", {{"id", 3}, {"edit", edit(0, 0, "x")}});
    EXPECT_EQ(call("editor_info", {{"id", 1}}).value["dirty"], false);
    EXPECT_EQ(call("editor_info", {{"id", 3}}).value["dirty"], true);
}

TEST_F(EditorCommands, TenThousandEditsSentWithoutWaitingLandInOrder) {
    const std::uint64_t id = open(folder_.file("typed.txt", ""));
    std::string expected;
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < 10'000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        answers.push_back(
            dispatch("editor_apply", {{"id", id}, {"edit", edit(0, i, std::string(1, c))}}));
        expected.push_back(c);
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ipc::testing::wait_for_answer(answers[i]);
        ASSERT_TRUE(answers[i]->ok) << answers[i]->value.dump();
        // Each answer carries the revision its edit made: the edits ran in dispatch order.
        EXPECT_EQ(answers[i]->value["revision"], i + 1);
        EXPECT_EQ(answers[i]->value["ch"], i + 1);
    }
    Answer text =
        call("editor_text_range",
             {{"id", id}, {"startLine", 0}, {"startCh", 0}, {"endLine", 0}, {"endCh", 20'000}});
    EXPECT_EQ(text.value, expected);
}

TEST_F(EditorCommands, UndoRedoViewportAndClose) {
    const std::uint64_t id = open(folder_.file("u.md", "# Title\n"));
    EXPECT_EQ(call("editor_undo", {{"id", id}}).value, nullptr);
    Answer applied = call("editor_apply", {{"id", id}, {"edit", edit(1, 0, "- **b**")}});
    EXPECT_EQ(
        applied.value.dump(),
        Json({{"revision", 1}, {"line", 1}, {"ch", 7}, {"lineCount", 2}, {"dirty", true}}).dump());
    Answer view = call("editor_viewport", {{"id", id}, {"top", 0}, {"count", 10}});
    EXPECT_EQ(view.value.dump(),
              Json::parse(R"({"revision":1,"top":0,"lineCount":2,"lines":[)"
                          R"({"text":"# Title","runs":[[0,7,10]]},)"
                          R"({"text":"- **b**","runs":[[0,1,7],[2,5,10]]}],"truncated":false})")
                  .dump());
    Answer undone = call("editor_undo", {{"id", id}});
    EXPECT_EQ(undone.value["revision"], 2);
    EXPECT_EQ(call("editor_redo", {{"id", id}}).value["line"], 1);
    EXPECT_EQ(call("editor_redo", {{"id", id}}).value, nullptr);

    EXPECT_EQ(call("editor_close", {{"id", id}}).value, nullptr);
    EXPECT_EQ(call("editor_close", {{"id", 999}}).value, nullptr);
    Answer gone = call("editor_info", {{"id", id}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value, "No open document with id " + std::to_string(id));
}

TEST_F(EditorCommands, SaveCanOverwriteAfterAChangeOnDisk) {
    const std::string path = folder_.file("s.txt", "old");
    const std::uint64_t id = open(path);
    call("editor_apply", {{"id", id}, {"edit", edit(0, 0, "mine ")}});
    std::ofstream(path, std::ios::binary) << "theirs";
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_EQ(call("editor_changed_on_disk", {{"id", id}}).value, true);
    Answer refused = call("editor_save", {{"id", id}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              path + " changed on disk since it was opened. Reopen it to see the new version.");
    Answer saved = call("editor_save", {{"id", id}, {"overwrite", true}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value["dirty"], false);
    EXPECT_EQ(read_file(path), "mine old");
    EXPECT_EQ(call("editor_changed_on_disk", {{"id", id}}).value, false);
}

TEST_F(EditorCommands, BadArgumentsAreRefusedBeforeAnyWork) {
    const std::uint64_t id = open(folder_.file("b.txt", "x"));
    struct Case {
        const char *command;
        Json payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"editor_apply",
         {{"id", id}, {"edit", {{"startLine", 0}}}},
         "invalid args `edit` for command `editor_apply`: missing field `startCh`"},
        {"editor_viewport",
         {{"id", id}, {"top", -1}, {"count", 1}},
         "invalid args `top` for command `editor_viewport`: invalid value: integer `-1`, expected "
         "u64"},
        {"editor_info",
         {{"id", "one"}},
         "invalid args `id` for command `editor_info`: invalid type: string \"one\", expected u64"},
        {"editor_save",
         {{"id", id}, {"overwrite", "yes"}},
         "invalid args `overwrite` for command `editor_save`: invalid type: string \"yes\", "
         "expected a boolean"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Answer a = call(c.command, c.payload);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.error);
    }
    EXPECT_EQ(call("editor_info", {{"id", id}}).value["revision"], 0);
}

} // namespace
} // namespace pendra::editor
