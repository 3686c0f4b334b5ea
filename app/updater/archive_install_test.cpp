/*
 * Tests install_executable with archives built by make_tar_gz, in a per-test folder whose
 * bin/pendra holds "old program" with mode 0750. One test checks that a good release replaces the
 * content but keeps the installed mode. The other runs a table of refused archives and checks that
 * each leaves the old program in place, creates no file outside and removes its scratch folder.
 */
#include "updater/archive_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/test_release.hpp"

namespace pendra::updater {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

class ArchiveInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and different tests from sharing a
        // folder; remove_all clears anything left by an earlier run.
        folder_ = fs::temp_directory_path() /
                  ("pendra-install-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "bin");
        target_ = folder_ / "bin/pendra";
        std::ofstream(target_) << "old program";
        // 0750 differs from every archive mode used here and from the 0755 default, so the mode
        // test can tell where the final mode came from.
        fs::permissions(target_, fs::perms(0750));
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string read(const fs::path &path) {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    Result<void> install(const std::vector<ArchiveEntry> &entries) {
        std::string archive = testing::make_tar_gz(entries);
        return install_executable(
            {reinterpret_cast<const std::uint8_t *>(archive.data()), archive.size()}, target_);
    }
    // Nothing but the target is left in its folder, and nothing lands outside it.
    void expect_folder_clean() {
        int count = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder_ / "bin"))
            ++count;
        // Exactly one entry means the .pendra-update-XXXXXX scratch folder was removed on this
        // path too.
        EXPECT_EQ(count, 1);
    }

    fs::path folder_;
    fs::path target_;
};

TEST_F(ArchiveInstall, ReplacesTheExecutableKeepingItsMode) {
    // The "./" folder entry and the README are accepted but not unpacked; "./pendra" matches the
    // executable name once its "./" is dropped.
    auto installed = install({{Kind::folder, "./", "", 0755},
                              {Kind::file, "./pendra", "new program", 0644},
                              {Kind::file, "README", "notes", 0644}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read(target_), "new program");
    struct stat info {};
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    // The archive gives 0644, yet the installed file's 0750 wins.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    expect_folder_clean();
}

TEST_F(ArchiveInstall, HostileArchivesChangeNothing) {
    struct Case {
        const char *name;
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    const std::string outside = (folder_ / "outside").string();
    // "link then through it" fails at the symlink entry itself, before the file beneath it is
    // read; "empty executable" is caught only after the whole archive has been read.
    const Case cases[] = {
        {"parent step",
         {{Kind::file, "../outside", "x", 0644}, {Kind::file, "pendra", "new", 0755}},
         "leaves the folder"},
        {"absolute path",
         {{Kind::file, outside, "x", 0644}, {Kind::file, "pendra", "new", 0755}},
         "leaves the folder"},
        {"link out", {{Kind::symlink, "pendra", outside, 0777}}, "only files and folders"},
        {"link then through it",
         {{Kind::symlink, "dir", "/tmp", 0777}, {Kind::file, "dir/x", "x", 0644}},
         "only files and folders"},
        {"hard link", {{Kind::hardlink, "pendra", "/etc/passwd", 0644}}, "only files and folders"},
        {"no executable", {{Kind::file, "other", "x", 0755}}, "no 'pendra'"},
        {"empty executable", {{Kind::file, "pendra", "", 0755}}, "is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = install(c.entries);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        EXPECT_EQ(read(target_), "old program");
        // outside would exist only if some entry had been written outside the folder.
        EXPECT_FALSE(fs::exists(folder_ / "outside"));
        expect_folder_clean();
    }
    // Bytes that are not an archive fail either at open or at the first header.
    std::string junk = "not an archive";
    EXPECT_FALSE(install_executable(
        {reinterpret_cast<const std::uint8_t *>(junk.data()), junk.size()}, target_));
    EXPECT_EQ(read(target_), "old program");
}

} // namespace
} // namespace pendra::updater
