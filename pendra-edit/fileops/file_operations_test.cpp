/*
 * Tests for the file tree's commands, each run in its own TempFolder. Table-driven cases cover
 * name validation and copy naming. The remaining tests call create_entry, rename_path,
 * duplicate_path and delete_path, then check both the answer and the files left on disk. A
 * dangling link occupies a name that the existence checks do not see, which shows that the
 * exclusive creation calls still refuse it. The pipe test uses a helper thread so that a blocking
 * open makes the test fail rather than hang.
 */
#include "fileops/file_operations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fileops/test_folder.hpp"

namespace pendra::edit {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Returns a fixed text on success, so an unexpected success fails the comparison with a readable
// value instead of asking a successful outcome for its error.
template <typename T> std::string error_of(const Outcome<T> &outcome) {
    return outcome ? std::string("(succeeded)") : outcome.error();
}

TEST(EntryNames, Validation) {
    struct Case {
        std::string name;
        std::string answer; // the trimmed name, or the message
    };
    // The last case contains both "/" and a NUL byte and is expected to report the separator,
    // because that check runs first.
    const Case cases[] = {
        {"  notes.txt\t", "notes.txt"},
        {"\xE2\x80\x83wide space\xC2\xA0", "wide space"},
        {"", "A name is required."},
        {"   ", "A name is required."},
        {".", "That name is reserved."},
        {" .. ", "That name is reserved."},
        {"a/b", "A name cannot contain a path separator."},
        {"a\\b", "A name cannot contain a path separator."},
        {std::string("a\0b", 3), "That name is not valid."},
        {std::string("a/\0b", 4), "A name cannot contain a path separator."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = validate_entry_name(c.name);
        EXPECT_EQ(outcome ? *outcome : outcome.error(), c.answer);
    }
}

TEST(EntryNames, CopyNames) {
    struct Case {
        const char *name;
        int number;
        const char *copy;
    };
    // The ".env.local" case splits at its second dot, because the leading dot is not taken as the
    // start of an extension.
    const Case cases[] = {{"report.pdf", 1, "report copy.pdf"},
                          {"report.pdf", 2, "report copy 2.pdf"},
                          {"archive.tar.gz", 1, "archive.tar copy.gz"},
                          {"Makefile", 1, "Makefile copy"},
                          {".env", 1, ".env copy"},
                          {".env.local", 1, ".env copy.local"}};
    for (const auto &c : cases)
        EXPECT_EQ(copy_name(c.name, c.number), c.copy) << c.name;
}

TEST(FileOperations, CreateAndRename) {
    TempFolder tmp;
    auto made = create_entry(tmp.path().string(), "  notes.txt ", false);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, tmp / "notes.txt");
    EXPECT_TRUE(fs::is_regular_file(*made));
    ASSERT_TRUE(create_entry(tmp.path().string(), "src", true));
    EXPECT_TRUE(fs::is_directory(tmp / "src"));

    // The message names only the trimmed entry name, while a missing or non-folder parent is
    // quoted with its full path.
    EXPECT_EQ(error_of(create_entry(tmp.path().string(), "src", false)), "src already exists.");
    EXPECT_EQ(error_of(create_entry(tmp / "missing", "x", false)),
              tmp / "missing is not a directory.");
    EXPECT_EQ(error_of(create_entry(tmp / "notes.txt", "x", false)),
              tmp / "notes.txt is not a directory.");

    // Renaming an entry to its own name succeeds and returns the same path without touching the
    // entry.
    EXPECT_EQ(rename_path(tmp / "notes.txt", "notes.txt").value(), tmp / "notes.txt");
    EXPECT_EQ(error_of(rename_path(tmp / "notes.txt", "src")), "src already exists.");
    EXPECT_EQ(error_of(rename_path(tmp / "gone.txt", "x")), tmp / "gone.txt no longer exists.");
    EXPECT_EQ(error_of(rename_path("/", "x")), "That item has no parent directory.");
    auto renamed = rename_path(tmp / "notes.txt", "todo.md");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, tmp / "todo.md");
    EXPECT_FALSE(fs::exists(tmp / "notes.txt"));
}

// What appears between the check and the creation is never replaced. A dangling link stands
// for it: the check (which follows links) does not see it, the creation does.
TEST(FileOperations, NothingIsOverwrittenWhenATargetAppearsMeanwhile) {
    TempFolder tmp;
    tmp.write("a.txt", "mine");
    fs::create_symlink(tmp / "nowhere", tmp / "late.txt");
    // Comparing rfind(…, 0) with 0 tests only the start of the message, so it does not matter what
    // text follows the error.
    EXPECT_EQ(error_of(create_entry(tmp.path().string(), "late.txt", false))
                  .rfind("Could not create file: File exists", 0),
              0u);
    EXPECT_EQ(error_of(create_entry(tmp.path().string(), "late.txt", true))
                  .rfind("Could not create folder: File exists", 0),
              0u);
    EXPECT_EQ(
        error_of(rename_path(tmp / "a.txt", "late.txt")).rfind("Could not rename: File exists", 0),
        0u);
    // After all three refusals, a.txt still has its content and late.txt is still the dangling
    // link.
    EXPECT_EQ(tmp.read("a.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(tmp / "late.txt"));
}

TEST(FileOperations, DuplicateFilesAndFolders) {
    TempFolder tmp;
    tmp.write("report.pdf", "pdf");
    ::chmod((tmp / "report.pdf").c_str(), 0640);
    EXPECT_EQ(duplicate_path(tmp / "report.pdf").value(), tmp / "report copy.pdf");
    // The first copy's name is now taken, so the next duplicate gets the number 2.
    EXPECT_EQ(duplicate_path(tmp / "report.pdf").value(), tmp / "report copy 2.pdf");
    EXPECT_EQ(tmp.read("report copy 2.pdf"), "pdf");
    struct stat info {};
    ::stat((tmp / "report copy.pdf").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    tmp.write("src/main.c", "int main;");
    tmp.write("src/deep/x.h", "x");
    EXPECT_EQ(duplicate_path(tmp / "src").value(), tmp / "src copy");
    EXPECT_EQ(tmp.read("src copy/deep/x.h"), "x");

    EXPECT_EQ(error_of(duplicate_path(tmp / "gone")), tmp / "gone no longer exists.");
    EXPECT_EQ(error_of(duplicate_path("/")), "That item has no parent directory.");
    // The last component here is "..", which is refused before anything is copied.
    EXPECT_EQ(error_of(duplicate_path(tmp / "src/..")), "That item has no name.");

    tmp.write("full.txt");
    tmp.write("full copy.txt");
    // Fills names 1 through 999, so no free copy name is left.
    for (int n = 2; n <= 999; ++n)
        tmp.write("full copy " + std::to_string(n) + ".txt");
    EXPECT_EQ(error_of(duplicate_path(tmp / "full.txt")), "Too many copies already exist.");
}

// Duplicating a named pipe opened it for reading, which waits for a writer: the command never
// answered.
TEST(FileOperations, DuplicateRefusesANamedPipeWithoutWaiting) {
    TempFolder tmp;
    const std::string pipe = tmp / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the copy wait for a writer after all, this lets it go, so the test fails instead
    // of hanging.
    std::atomic<bool> done{false};
    // About every 5 seconds (100 sleeps of 50 ms), this thread opens the pipe for writing without
    // blocking. Such an open succeeds only while a reader is waiting, so it frees a copy stuck in
    // a blocking open.
    std::thread rescuer([&] {
        for (int waited = 1; !done; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waited % 100 != 0)
                continue;
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    auto copy = duplicate_path(pipe);
    done = true;
    rescuer.join();
    // The refusal comes from the type check before copying, and no copy is left behind.
    EXPECT_EQ(error_of(copy), "Could not duplicate: " + pipe + " is not a regular file");
    EXPECT_FALSE(std::filesystem::exists(tmp / "pipe copy"));
}

// A link back to an ancestor is copied as a link, so the copy ends.
TEST(FileOperations, DuplicateKeepsLinksAsLinks) {
    TempFolder tmp;
    tmp.write("tree/file", "f");
    // The relative target ".." points from tree back to its parent folder, so following it while
    // copying would never end.
    fs::create_directory_symlink("..", tmp / "tree/loop");
    fs::create_symlink(tmp / "tree/file", tmp / "tree/link");
    auto copy = duplicate_path(tmp / "tree");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(fs::is_symlink(tmp / "tree copy/loop"));
    // The link's target text is copied unchanged rather than resolved.
    EXPECT_EQ(fs::read_symlink(tmp / "tree copy/loop"), "..");
    EXPECT_TRUE(fs::is_symlink(tmp / "tree copy/link"));
    EXPECT_EQ(tmp.read("tree copy/file"), "f");
}

TEST(FileOperations, DeleteNeverFollowsLinks) {
    TempFolder tmp;
    tmp.write("outside/keep.txt", "keep");
    tmp.write("tree/a/b.txt", "b");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/a/to-outside");
    fs::create_directory_symlink(tmp / "outside", tmp / "link-to-outside");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");

    // Removing the tree removes the link inside it but not the folder the link points to.
    EXPECT_TRUE(delete_path(tmp / "tree"));
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_EQ(tmp.read("outside/keep.txt"), "keep");

    // A link to a folder is removed as a link, and the folder behind it stays.
    EXPECT_TRUE(delete_path(tmp / "link-to-outside"));
    EXPECT_FALSE(fs::is_symlink(tmp / "link-to-outside"));
    EXPECT_EQ(tmp.read("outside/keep.txt"), "keep");

    // exists follows links, so a dangling link counts as gone and is left in place.
    EXPECT_EQ(error_of(delete_path(tmp / "dangling")), tmp / "dangling no longer exists.");
    EXPECT_TRUE(fs::is_symlink(tmp / "dangling"));
    // Three spellings of the root, refused on two different paths: "/" and "//" by split_path,
    // "/." by realpath.
    for (const char *root : {"/", "//", "/."})
        EXPECT_EQ(error_of(delete_path(root)), "Refusing to delete the filesystem root.") << root;
    tmp.write("plain.txt");
    EXPECT_TRUE(delete_path(tmp / "plain.txt"));
    EXPECT_FALSE(fs::exists(tmp / "plain.txt"));
}

} // namespace
} // namespace pendra::edit
