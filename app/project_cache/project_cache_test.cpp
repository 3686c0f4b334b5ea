/*
 * Tests the project cache functions against a fresh temporary home for each test. SetUp makes the
 * home with mkdtemp, TearDown removes it, and env() exposes it as HOME with no other variable.
 * WriteReadClear steps through the absent, written, size-limit and cleared states in order, and
 * each step relies on the file the previous step left. Failures covers a blocked folder, non-UTF-8
 * content and a missing home.
 */
#include "project_cache/project_cache.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace pendra::project_cache {
namespace {

namespace fs = std::filesystem;

class ProjectCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the array itself becomes the home path. A null
        // result fails SetUp before home_ is set.
        char pattern[] = "/tmp/project_cache_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override { fs::remove_all(home_); }
    paths::Environment env() const {
        std::string home = home_.string();
        // Only HOME is answered, so the USERPROFILE fallback is never reached.
        return {[home](std::string_view name) -> std::optional<std::string> {
                    if (name == "HOME")
                        return home;
                    return std::nullopt;
                },
                {}};
    }
    fs::path file() const { return home_ / ".config" / "pendra" / "projects.json"; }
    fs::path home_;
};

TEST_F(ProjectCache, WriteReadClear) {
    auto missing = read_project_cache(env());
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(write_project_cache(env(), R"({"version":1,"projects":[]})"));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits, which must be
    // owner read/write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A successful write must leave no .tmp sibling behind.
    EXPECT_FALSE(fs::exists(home_ / ".config" / "pendra" / "projects.json.tmp"));
    EXPECT_EQ(**read_project_cache(env()), R"({"version":1,"projects":[]})");

    // At the limit it is written; one byte over fails and leaves the file as it was.
    std::string at_limit(kMaxContentsBytes, 'a');
    ASSERT_TRUE(write_project_cache(env(), at_limit));
    EXPECT_EQ(fs::file_size(file()), kMaxContentsBytes);
    // One byte over 4 * 1024 * 1024 = 4194304 gives 4194305 in the message. The unchanged file
    // size then shows that the rejected write left the file alone.
    auto over = write_project_cache(env(), at_limit + "b");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The project cache is 4194305 bytes, over the 4194304 byte limit.");
    EXPECT_EQ(fs::file_size(file()), kMaxContentsBytes);

    ASSERT_TRUE(clear_project_cache(env()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(clear_project_cache(env())); // twice is fine
}

TEST_F(ProjectCache, Failures) {
    // A plain file at the home path makes creating .config/pendra beneath it fail.
    std::ofstream(home_ / "not-a-folder") << "x";
    paths::Environment blocked{[&](std::string_view name) -> std::optional<std::string> {
                                   if (name == "HOME")
                                       return (home_ / "not-a-folder").string();
                                   return std::nullopt;
                               },
                               {}};
    auto created = write_project_cache(blocked, "x");
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().starts_with(
        "Could not create " + (home_ / "not-a-folder" / ".config" / "pendra").string() + ": "))
        << created.error();

    fs::create_directories(file().parent_path());
    // A lone 0xFF byte is never valid UTF-8, so the read fails after the file is found.
    std::ofstream(file(), std::ios::binary) << "\xff";
    auto read = read_project_cache(env());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Could not read " + file().string() + ": "))
        << read.error();

    // No variable is set at all, so both HOME and USERPROFILE are missing.
    paths::Environment homeless{[](std::string_view) { return std::optional<std::string>{}; }, {}};
    auto nowhere = read_project_cache(homeless);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "Could not resolve the home directory");
}

} // namespace
} // namespace pendra::project_cache
