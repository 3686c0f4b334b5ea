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

class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-files-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }

    Answer call(const ipc::CommandRow &row, Json payload) {
        auto answer = std::make_shared<Answer>();
        auto invocation = make_invocation(std::string(row.name), std::move(payload), answer);
        row.run(invocation);
        wait_for_answer(answer);
        return *answer;
    }

    fs::path folder_;
};

TEST_F(FileCommands, RoundTripThroughTheRows) {
    auto made = call(create_entry_row(),
                     {{"parent", folder_.string()}, {"name", " a.txt "}, {"isDir", false}});
    ASSERT_TRUE(made.ok) << made.value;
    EXPECT_EQ(made.value, (folder_ / "a.txt").string());
    call(create_entry_row(), {{"parent", folder_.string()}, {"name", "src"}, {"isDir", true}});

    auto listing = call(list_dir_row(), {{"path", folder_.string()}});
    ASSERT_TRUE(listing.ok);
    EXPECT_EQ(listing.value.dump(),
              R"({"dir":")" + folder_.string() +
                  R"(","entries":[{"name":"src","isDir":true},{"name":"a.txt","isDir":false}]})");

    auto copy = call(duplicate_path_row(), {{"path", (folder_ / "a.txt").string()}});
    EXPECT_EQ(copy.value, (folder_ / "a copy.txt").string());
    auto renamed =
        call(rename_path_row(), {{"path", (folder_ / "a copy.txt").string()}, {"name", "b.txt"}});
    EXPECT_EQ(renamed.value, (folder_ / "b.txt").string());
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
    auto bad_type = call(list_files_row(), {{"root", folder_.string()}, {"limit", "many"}});
    EXPECT_FALSE(bad_type.ok);
    EXPECT_NE(bad_type.value.get<std::string>().find("invalid args `limit`"), std::string::npos);
}

} // namespace
} // namespace pendra::files
