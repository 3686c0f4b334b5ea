// agents.json as written and read: the exact text of the three shapes a store takes, every
// way a document can be refused, and what happens to a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "agent_store/test_support.hpp"
#include "agent_store/workspaces_file.hpp"

namespace pendra::agent_store {
namespace {

using testing::read_text;
using testing::TempHome;

// The folder comes from PENDRA_AGENT_STORE_TESTDATA, which the test build must define; comparing
// against these files checks the writer byte for byte.
std::string golden(const std::string &name) {
    return read_text(std::string(PENDRA_AGENT_STORE_TESTDATA) + "/" + name);
}

// Brace-initialised in AgentWorkspace's member order: the eight required fields, an empty task,
// and ten empty optional members. Reordering the struct changes what each value means.
AgentWorkspace required_only() {
    return {"w1",
            "/src/app",
            "/src/app-wt/w1",
            "agent/w1",
            "claude-code",
            "",
            "queued",
            1765700000000,
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {}};
}

// Exercises the writer's escaping and limits: quotes and an apostrophe in a path, a line feed and
// non-ASCII UTF-8 bytes in the task, a negative createdAt, the 64-bit and 32-bit integer extremes,
// an empty optional string and a true flag.
AgentWorkspace every_optional() {
    return {"w2",
            "/src/app",
            "/src/it's \"here\"",
            "agent/w2",
            "codex",
            "Fix the tests\nthen push \xC3\xA9",
            "errored",
            -1,
            INT64_MAX,
            INT64_MIN,
            INT32_MIN,
            "s-1",
            "",
            "spawn failed: no such program",
            "ssh",
            "me@devbox",
            "pendra-w2",
            true};
}

// Version 7 in the third case shows the version is written as given rather than forced to 1.
TEST(WorkspacesFile, WritesAndReadsTheGoldenDocuments) {
    struct Case {
        const char *file;
        WorkspacesFile document;
    } cases[] = {
        {"empty_list.json", {1, {}}},
        {"required_only.json", {1, {required_only()}}},
        {"every_optional.json", {7, {every_optional()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto text = workspaces_text(c.document);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, golden(c.file));
        // Parses the golden text rather than *text, so the reader is still checked after a failed
        // comparison above.
        auto parsed = parse_workspaces(golden(c.file));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->version, c.document.version);
        EXPECT_EQ(parsed->workspaces, c.document.workspaces);
    }
}

TEST(WorkspacesFile, ReadsWhatTheRulesAllow) {
    // The record lacks its closing brace, so each use appends further fields and "}".
    const std::string record =
        R"({"id":"a","repoPath":"r","worktreePath":"w","branch":"b","runtime":"x","task":"t","status":"paused","createdAt":5)";
    struct Case {
        const char *name;
        std::string text;
        std::uint32_t version;
        std::size_t records;
    } cases[] = {
        {"an empty object", "{}", 0, 0},
        {"only a version", " \n{\"version\": 3}\t\n", 3, 0},
        {"null optional fields and an unknown key",
         "{\"workspaces\":[" + record + R"(,"label":null,"colour":"red"}]})", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_workspaces(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->version, c.version);
        EXPECT_EQ(parsed->workspaces.size(), c.records);
    }
    // The unknown key and the null label are gone once written again.
    auto parsed =
        parse_workspaces("{\"workspaces\":[" + record + R"(,"label":null,"colour":"red"}]})");
    // *parsed is safe to use because this same text already parsed in the loop above.
    auto text = workspaces_text(*parsed);
    // Unknown keys are not kept, and a null optional field is written as absent.
    EXPECT_EQ(text->find("colour"), std::string::npos);
    EXPECT_EQ(text->find("label"), std::string::npos);
}

TEST(WorkspacesFile, RefusesBadDocumentsNamingTheFault) {
    // Builds one record holding the six string fields; each case adds status, createdAt or a
    // fault, and the closing brace.
    auto with = [](const std::string &fields) {
        return R"({"workspaces":[{"id":"a","repoPath":"r","worktreePath":"w","branch":"b","runtime":"x","task":"t")" +
               fields + "}]}";
    };
    struct Case {
        const char *name;
        std::string text;
        const char *cause; // a part of the error
    } cases[] = {
        {"empty file", "", "line 1, column 1"},
        {"only white space", "  \n ", "line 2, column 2"},
        {"missing createdAt", with(R"(,"status":"queued")"),
         "workspaces[0]: missing field `createdAt`"},
        {"first missing field in declared order", R"({"workspaces":[{"id":"a","task":"t"}]})",
         "missing field `repoPath`"},
        {"exit code wider than 32 bits",
         with(R"(,"status":"queued","createdAt":1,"exitCode":3000000000)"),
         "integer `3000000000`, expected i32"},
        {"fractional time", with(R"(,"status":"queued","createdAt":1.5)"), "expected i64"},
        {"negative version", R"({"version":-1})",
         "version: invalid value: integer `-1`, expected u32"},
        {"unknown status", with(R"(,"status":"done","createdAt":1)"), "unknown variant `done`"},
        {"status in another case", with(R"(,"status":"Running","createdAt":1)"),
         "unknown variant `Running`"},
        {"null required field", with(R"(,"status":null,"createdAt":1)"), "invalid type: null"},
        {"repeated key in a record", with(R"(,"status":"queued","createdAt":1,"task":"u")"),
         "duplicate field `task`"},
        {"repeated key at the root", R"({"version":1,"version":2})", "duplicate field `version`"},
        {"trailing characters", "{} x", "line 1, column 4"},
        {"records not a list", R"({"workspaces":{}})", "workspaces: invalid type: map"},
        {"a list at the root", "[]", "invalid type: sequence"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_workspaces(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.cause), std::string::npos) << parsed.error();
    }
}

TEST(WorkspacesFile, PrivateFolderAndFileAndAMissingFileReadsEmpty) {
    TempHome home;
    auto path = workspaces_file_path(home.env());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, home.data_folder() / "agents.json");
    struct stat info {};
    ASSERT_EQ(::stat(home.data_folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto loaded = load_workspaces(*path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, 0u);
    EXPECT_FALSE(std::filesystem::exists(*path));

    ::umask(0);
    ASSERT_TRUE(save_workspaces(*path, {1, {required_only()}}));
    ::umask(022);
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Both functions answer nothing, so no home folder is found and workspaces_file_path fails
    // before making any folder.
    paths::Environment homeless{[](std::string_view) { return std::optional<std::string>(); },
                                [] { return std::optional<std::string>(); }};
    auto none = workspaces_file_path(homeless);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("App data dir error: ")) << none.error();
}

TEST(WorkspacesFile, ADamagedFileIsKeptAsideAndReported) {
    TempHome home;
    auto path = *workspaces_file_path(home.env());
    // Truncated JSON; this exact text is then expected in the kept copy.
    std::ofstream(path) << "{\"workspaces\": [ {\"id\": \"lost\"";
    auto loaded = load_workspaces(path);
    ASSERT_FALSE(loaded);
    const std::string &text = loaded.error();
    EXPECT_TRUE(text.starts_with("Failed to parse agents.json: ")) << text;
    auto kept_at = text.find("kept as agents.json.damaged-");
    ASSERT_NE(kept_at, std::string::npos) << text;
    // Adding 8 skips "kept as ", leaving the kept file name, which ends the error text.
    std::string kept = text.substr(kept_at + 8);
    EXPECT_EQ(read_text(home.data_folder() / kept), "{\"workspaces\": [ {\"id\": \"lost\"");
    // The store works again, and a second damaged file does not replace the first copy.
    EXPECT_TRUE(load_workspaces(path));
    std::ofstream(path) << "not json";
    auto again = load_workspaces(path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().find(kept + ")"), std::string::npos);
    // keep_aside numbers a second name taken within the same second, so the first copy keeps its
    // bytes.
    EXPECT_EQ(read_text(home.data_folder() / kept), "{\"workspaces\": [ {\"id\": \"lost\"");
}

} // namespace
} // namespace pendra::agent_store
