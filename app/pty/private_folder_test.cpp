/*
 * Tests the private-folder functions, each test using a fresh mkdtemp root that TearDown removes.
 * They check the base folder's name and mode, and that it is refused when open to others, replaced
 * by a link or owned by another uid. They also check the choice between runtime and temporary
 * folders, and that writing and removing files never goes through symbolic links.
 */
#include "pty/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace pendra::pty {
namespace {
namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // lstat measures a link itself rather than its target. Only the low twelve mode bits are
    // returned, so 0700 compares directly.
    static mode_t mode_of(const fs::path &path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    static std::string read(const fs::path &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
};

TEST_F(PrivateFolder, BaseFolderIsMadePrivateAndRefusedWhenNot) {
    // With no runtime folder, the base must be pendra-<euid> inside the given temporary folder.
    auto base = private_base_folder(std::nullopt, root_.string());
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base, root_ / ("pendra-" + std::to_string(::geteuid())));
    EXPECT_EQ(mode_of(*base), 0700u);
    // Made again: the same folder is accepted.
    EXPECT_TRUE(private_base_folder(std::nullopt, root_.string()));

    // Another user's way into it, a link in its place or a file there: refused.
    ASSERT_EQ(::chmod(base->c_str(), 0755), 0);
    // At 0755 the existing folder fails not_private, and the error names the mode in octal.
    auto open = private_base_folder(std::nullopt, root_.string());
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().find("is open to other users (mode 0755)"), std::string::npos);

    fs::remove_all(*base);
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", *base);
    // A link in the base folder's place is refused even though its target is a real folder of this
    // user.
    auto linked = private_base_folder(std::nullopt, root_.string());
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("is a symbolic link"), std::string::npos);

    // Giving a folder to another uid needs chown rights, so this case runs only as root; 65534 is
    // used simply as a uid other than root's.
    if (::geteuid() == 0) {
        fs::remove(*base);
        fs::create_directory(*base);
        ASSERT_EQ(::chmod(base->c_str(), 0700), 0);
        ASSERT_EQ(::chown(base->c_str(), 65534, 65534), 0);
        auto foreign = private_base_folder(std::nullopt, root_.string());
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.error().find("belongs to another user (uid 65534)"), std::string::npos);
    }
}

TEST_F(PrivateFolder, RuntimeFolderIsPreferredOnlyWhenPrivate) {
    fs::path runtime = root_ / "run";
    fs::create_directory(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    fs::path temp = root_ / "tmp";
    fs::create_directory(temp);

    // The runtime folder is at 0700 here, so it wins over the temporary folder.
    auto base = private_base_folder(runtime.string(), temp.string());
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base, runtime / "pendra");

    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    // At 0777 the runtime folder fails the check, so the base falls back to the temporary folder.
    base = private_base_folder(runtime.string(), temp.string());
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(base->parent_path(), temp);

    // A relative runtime or temporary folder is not used.
    base = private_base_folder("run", "tmp");
    ASSERT_TRUE(base) << base.error();
    // Both paths are relative, so the runtime folder is skipped and /tmp takes the place of tmp.
    EXPECT_EQ(base->parent_path(), fs::path("/tmp"));
}

TEST_F(PrivateFolder, FilesAreExclusiveAndNeverFollowLinks) {
    auto folder = make_private_folder(root_, "session");
    ASSERT_TRUE(folder) << folder.error();

    ASSERT_TRUE(write_private_file(*folder, "bashrc", "first"));
    EXPECT_EQ(mode_of(*folder / "bashrc"), 0600u);
    // Writing the same name a second time replaces the file instead of failing on O_EXCL.
    ASSERT_TRUE(write_private_file(*folder, "bashrc", "second"));
    EXPECT_EQ(read(*folder / "bashrc"), "second");

    // A link planted under the file's name is replaced; its target is not touched.
    fs::path outside = root_ / "outside";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, *folder / "init.fish");
    // The planted link is unlinked and a new regular file is created under its name.
    ASSERT_TRUE(write_private_file(*folder, "init.fish", "script"));
    EXPECT_EQ(read(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(*folder / "init.fish"));
    EXPECT_EQ(read(*folder / "init.fish"), "script");

    // Removal deletes links inside, never what they point to.
    fs::path kept = root_ / "kept";
    fs::create_directory(kept);
    std::ofstream(kept / "file") << "x";
    fs::create_directory_symlink(kept, *folder / "link");
    // The link entry inside the folder is deleted, and the folder it points at keeps its contents.
    remove_folder_tree(*folder);
    EXPECT_FALSE(fs::exists(*folder));
    EXPECT_TRUE(fs::exists(kept / "file"));

    // A link in the folder's own place is removed as a link.
    fs::create_directory_symlink(kept, root_ / "session");
    // Called on a link, the removal deletes only the link and leaves kept and its file as they
    // are.
    remove_folder_tree(root_ / "session");
    EXPECT_FALSE(fs::is_symlink(root_ / "session"));
    EXPECT_TRUE(fs::exists(kept / "file"));
}

TEST_F(PrivateFolder, WritingIntoAMissingFolderFails) {
    auto written = write_private_file(root_ / "missing", "bashrc", "x");
    ASSERT_FALSE(written);
    // The expected text is the usual system message for ENOENT, which comes from opening the
    // missing folder.
    EXPECT_NE(written.error().find("No such file or directory"), std::string::npos);
}

} // namespace
} // namespace pendra::pty
