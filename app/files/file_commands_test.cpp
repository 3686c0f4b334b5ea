// The file commands as the page calls them: payloads in, records and messages out, answered
// from the blocking pool.
#include "files/file_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ipc/test_support.hpp"

namespace pendra::files {
namespace {

namespace fs = std::filesystem;
using ipc::Json;
using namespace ipc::testing;

// Each test gets a fresh folder from mkdtemp, removed with all of its contents in TearDown.
class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-files-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the buffer it is given, so the string's own buffer is
        // passed and its result kept.
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the row directly, as the page's call would be dispatched, then waits for the answer to
    // arrive from the blocking pool and returns a copy.
    Answer call(const ipc::CommandRow &row, Json payload) {
        auto answer = std::make_shared<Answer>();
        auto invocation = make_invocation(std::string(row.name), std::move(payload), answer);
        row.run(invocation);
        wait_for_answer(answer);
        return *answer;
    }

    fs::path folder_;
};

// One pass through all eight rows, each acting on what the earlier calls made.
TEST_F(FileCommands, RoundTripThroughTheRows) {
    auto made = call(create_entry_row(),
                     {{"parent", folder_.string()}, {"name", " a.txt "}, {"isDir", false}});
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_EQ(made.value, (folder_ / "a.txt").string());
    call(create_entry_row(), {{"parent", folder_.string()}, {"name", "src"}, {"isDir", true}});

    auto listing = call(list_dir_row(), {{"path", folder_.string()}});
    ASSERT_TRUE(listing.ok);
    // The exact dump pins the key order (dir, then entries) and the folder listed before the file.
    EXPECT_EQ(listing.value.dump(),
              R"({"dir":")" + folder_.string() +
                  R"(","entries":[{"name":"src","isDir":true},{"name":"a.txt","isDir":false}]})");

    auto copy = call(duplicate_path_row(), {{"path", (folder_ / "a.txt").string()}});
    EXPECT_EQ(copy.value, (folder_ / "a copy.txt").string());
    auto renamed =
        call(rename_path_row(), {{"path", (folder_ / "a copy.txt").string()}, {"name", "b.txt"}});
    EXPECT_EQ(renamed.value, (folder_ / "b.txt").string());
    // The limit of 10 is above the file count. Names come back relative to the root, and the empty
    // src folder adds none.
    auto files = call(list_files_row(), {{"root", folder_.string()}, {"limit", 10}});
    EXPECT_EQ(files.value, Json::array({"a.txt", "b.txt"}));
    auto deleted = call(delete_path_row(), {{"path", (folder_ / "b.txt").string()}});
    EXPECT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.value, nullptr);
    EXPECT_EQ(call(workspace_root_row(), {{"path", (folder_ / "src").string()}}).value,
              (folder_ / "src").string());
    EXPECT_EQ(call(resolve_dir_row(), {{"path", (folder_ / "a.txt").string()}}).value,
              folder_.string());

    auto refused =
        call(create_entry_row(), {{"parent", folder_.string()}, {"name", "a/b"}, {"isDir", false}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "A name cannot contain a path separator.");
    // A text limit fails the u64 reader before the handler runs, and the message names the key.
    auto bad_type = call(list_files_row(), {{"root", folder_.string()}, {"limit", "many"}});
    EXPECT_FALSE(bad_type.ok);
    EXPECT_NE(bad_type.value.get<std::string>().find("invalid args `limit`"), std::string::npos);
}

// A name that is not UTF-8 once came back with U+FFFD in it, so the page could list it but never
// list, open or delete it again: what a listing answers must name the same bytes when sent back.
TEST_F(FileCommands, NamesThatAreNotUtf8ComeBackAsTheSameBytes) {
    // Neither name is valid UTF-8 on its own.
    const std::string file = "bad\xFF.txt", folder = "dir\xE9";
    std::ofstream(folder_ / file) << "x";
    fs::create_directory(folder_ / folder);
    std::ofstream(folder_ / folder / "inner.c") << "y";

    auto listing = call(list_dir_row(), {{"path", folder_.string()}});
    ASSERT_TRUE(listing.ok) << listing.value;
    // This relies on the folder being listed before the file.
    auto dir_name = listing.value["entries"][0]["name"].get<std::string>();
    auto file_name = listing.value["entries"][1]["name"].get<std::string>();
    // These are the UTF-8 bytes of U+FFFD; the answered name must not contain them.
    EXPECT_EQ(dir_name.find("\xEF\xBF\xBD"), std::string::npos);

    // The folder name exactly as answered is sent back, joined to the path, and must open the same
    // folder.
    auto inner = call(list_dir_row(), {{"path", folder_.string() + "/" + dir_name}});
    ASSERT_TRUE(inner.ok) << inner.value;
    EXPECT_EQ(inner.value["entries"][0]["name"], "inner.c");
    EXPECT_EQ(inner.value["dir"], folder_.string() + "/" + dir_name);

    auto files = call(list_files_row(), {{"root", folder_.string()}, {"limit", 10}});
    ASSERT_TRUE(files.ok) << files.value;
    EXPECT_EQ(files.value, Json::array({file_name, dir_name + "/inner.c"}));

    // The file name as answered, with "2" added, must rename the file whose real bytes are file.
    auto renamed = call(rename_path_row(),
                        {{"path", folder_.string() + "/" + file_name}, {"name", file_name + "2"}});
    ASSERT_TRUE(renamed.ok) << renamed.value;
    EXPECT_TRUE(fs::exists(folder_ / (file + "2")));
    // The answered path is sent back as it stands to delete the file.
    EXPECT_TRUE(call(delete_path_row(), {{"path", renamed.value}}).ok);
    EXPECT_FALSE(fs::exists(folder_ / (file + "2")));
}

} // namespace
} // namespace pendra::files
