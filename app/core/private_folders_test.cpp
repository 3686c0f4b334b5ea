/*
 * Checks make_private_folders in a scratch home folder: new folders come out 0700, an existing
 * open folder is narrowed while its parents keep their modes, and a file on the path yields
 * ENOTDIR.
 */
#include "core/private_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace pendra {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path &path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps only the permission bits, dropping the file type from st_mode; a failed stat reads as
    // 0.
    return info.st_mode & 07777;
}

class PrivateFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-private-XXXXXX").string();
        // mkdtemp makes the folder 0700; widening it to 0755 lets the tests see that existing
        // parents are left alone.
        home_ = ::mkdtemp(pattern.data());
        ::chmod(home_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    fs::path home_;
};

TEST_F(PrivateFolders, MadeFoldersArePrivateAndAnOpenOneIsTightened) {
    const fs::path made = home_ / ".local/share/com.pendra.app";
    ASSERT_EQ(make_private_folders(made), 0);
    EXPECT_EQ(mode_of(home_ / ".local"), 0700u);
    EXPECT_EQ(mode_of(home_ / ".local/share"), 0700u);
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_EQ(mode_of(home_), 0755u); // what existed above is not ours to change

    const fs::path open = home_ / ".config/pendra";
    fs::create_directories(open);
    ::chmod((home_ / ".config").c_str(), 0755);
    ::chmod(open.c_str(), 0775);
    ASSERT_EQ(make_private_folders(open), 0);
    EXPECT_EQ(mode_of(open), 0700u);
    EXPECT_EQ(mode_of(home_ / ".config"), 0755u);
    // Already private: left as it is, and calling again is harmless.
    ASSERT_EQ(make_private_folders(open), 0);
    EXPECT_EQ(mode_of(open), 0700u);
}

TEST_F(PrivateFolders, AFileInTheWayIsAnError) {
    std::ofstream(home_ / "blocker") << "x";
    // Below the file, mkdir fails with ENOTDIR; naming the file itself passes mkdir as EEXIST and
    // then fails when it is opened as a folder.
    EXPECT_EQ(make_private_folders(home_ / "blocker" / "pendra"), ENOTDIR);
    EXPECT_EQ(make_private_folders(home_ / "blocker"), ENOTDIR);
}

} // namespace
} // namespace pendra
