#include "save.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "test_folder.hpp"

namespace pendra::edit {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TestFolder;

Document open_ok(const std::string &path) {
    auto doc = open_document(path, 1);
    EXPECT_TRUE(doc) << doc.error();
    return std::move(doc).value();
}

void type_at_start(Document &doc, const std::string &text) {
    ASSERT_TRUE(apply_edit(doc, {0, 0, 0, 0, text}, Clock::now()));
}

// Nothing but the files a test made: no temporary file is ever left behind.
std::vector<std::string> names_in(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void touch_later(const std::string &path, const Document &doc) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(*doc.disk_mtime_ms / 1000 + 5), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(SaveDocument, RestoresLineEndingsAndClearsDirty) {
    TestFolder dir;
    const std::string crlf = dir.file("crlf.txt", "a\r\nb");
    Document doc = open_ok(crlf);
    type_at_start(doc, "x\r\n"); // inserted CR LF is stored as LF, so it is written once
    auto info = save_document(doc);
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->dirty);
    EXPECT_EQ(info->line_ending, "crlf");
    EXPECT_EQ(read_file(crlf), "x\r\na\r\nb");
    EXPECT_FALSE(changed_on_disk(doc));
    // A second save without changes writes the same bytes.
    ASSERT_TRUE(save_document(doc));
    EXPECT_EQ(read_file(crlf), "x\r\na\r\nb");

    const std::string lf = dir.file("lf.txt", "a\nb");
    Document plain = open_ok(lf);
    type_at_start(plain, "\U0001F600");
    ASSERT_TRUE(save_document(plain));
    EXPECT_EQ(read_file(lf), "\U0001F600a\nb");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"crlf.txt", "lf.txt"}));
}

TEST(SaveDocument, LargeTextIsWrittenWhole) {
    TestFolder dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    const std::string path = dir.file("big.txt", text);
    Document doc = open_ok(path);
    ASSERT_TRUE(save_document(doc));
    EXPECT_EQ(read_file(path), text);
}

TEST(SaveDocument, KeepsPermissionBitsAndRecreatesADeletedFile) {
    TestFolder dir;
    const std::string path = dir.file("p.txt", "x");
    ::chmod(path.c_str(), 0640);
    Document doc = open_ok(path);
    ASSERT_TRUE(save_document(doc));
    EXPECT_EQ(mode_of(path), 0640u);

    ::unlink(path.c_str());
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(save_document(doc));
    EXPECT_EQ(read_file(path), "x");
    EXPECT_EQ(mode_of(path), 0666u & ~mask);
}

TEST(SaveDocument, ChangedOnDiskIsRefusedUntilOverwrite) {
    TestFolder dir;
    const std::string path = dir.file("c.txt", "old");
    Document doc = open_ok(path);
    type_at_start(doc, "mine ");
    std::ofstream(path, std::ios::binary) << "theirs";
    touch_later(path, doc);
    auto refused = save_document(doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              path + " changed on disk since it was opened. Reopen it to see the new version.");
    EXPECT_EQ(read_file(path), "theirs");
    EXPECT_TRUE(doc.dirty);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"c.txt"});

    auto saved = save_document(doc, true);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(path), "mine old");
    // The save recorded the new time, so the next plain save goes through.
    EXPECT_TRUE(save_document(doc));
}

// `mv older.txt doc.txt` put the other program's text in place with an older time than the
// one seen at open; the save took it for unchanged and replaced that text.
TEST(SaveDocument, FileMovedOverWithAnOlderTimeIsRefused) {
    TestFolder dir;
    const std::string older = dir.file("older.txt", "theirs");
    struct timespec old_time[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ::utimensat(AT_FDCWD, older.c_str(), old_time, 0);
    const std::string path = dir.file("doc.txt", "old");
    Document doc = open_ok(path);
    type_at_start(doc, "mine ");
    ASSERT_EQ(::rename(older.c_str(), path.c_str()), 0);
    auto refused = save_document(doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              path + " changed on disk since it was opened. Reopen it to see the new version.");
    EXPECT_EQ(read_file(path), "theirs");
}

// Two documents of one file saved at the same moment both passed the change check, both
// renamed, and one side's edits were lost while both reported success.
TEST(SaveDocument, TwoDocumentsOfOneFileSavedAtOnceOneIsRefused) {
    TestFolder dir;
    const std::string path = dir.file("shared.txt", "base");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Document first = open_ok(path);
        Document second = open_ok(path);
        type_at_start(first, "first ");
        type_at_start(second, "second ");
        std::latch start(2);
        Outcome<DocumentInfo> first_saved = Failure{"not run"};
        Outcome<DocumentInfo> second_saved = Failure{"not run"};
        std::thread a([&] {
            start.arrive_and_wait();
            first_saved = save_document(first);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            second_saved = save_document(second);
        });
        a.join();
        b.join();
        ASSERT_NE(static_cast<bool>(first_saved), static_cast<bool>(second_saved));
        const Outcome<DocumentInfo> &refused = first_saved ? second_saved : first_saved;
        EXPECT_EQ(refused.error(), path + " changed on disk since it was opened. Reopen it to "
                                          "see the new version.");
        EXPECT_EQ(read_file(path), (first_saved ? first : second).text.to_string());
    }
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"shared.txt"});
}

// The temporary sibling was the name plus 20 bytes, so a file with a name of 236 to 255 bytes
// opened but could never be saved ("File name too long").
TEST(SaveDocument, FileNamesUpToTheLongestAllowedSave) {
    for (std::size_t length : {235u, 236u, 255u}) {
        SCOPED_TRACE(length);
        TestFolder dir;
        const std::string name = std::string(length - 4, 'n') + ".txt";
        const std::string path = dir.file(name, "x");
        Document doc = open_ok(path);
        type_at_start(doc, "y");
        auto saved = save_document(doc);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_file(path), "yx");
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{name});
    }
}

TEST(SaveDocument, ReadOnlyAndUnwritableFolderFail) {
    TestFolder dir;
    const std::string locked = dir.file("ro.txt", "x");
    ::chmod(locked.c_str(), 0444);
    Document ro = open_ok(locked);
    auto refused = save_document(ro);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), locked + " is read-only");

    // The folder is gone: the temporary file cannot be made and the document stays dirty.
    const std::filesystem::path sub = dir.path / "sub";
    std::filesystem::create_directory(sub);
    const std::string inner = dir.file("sub/f.txt", "x");
    Document doc = open_ok(inner);
    type_at_start(doc, "y");
    std::filesystem::remove_all(sub);
    auto failed = save_document(doc);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not write: No such file or directory (os error 2)");
    EXPECT_TRUE(doc.dirty);
}

TEST(SaveDocument, FolderWithoutWritePermissionLeavesTheFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder";
    TestFolder dir;
    const std::string path = dir.file("f.txt", "x");
    Document doc = open_ok(path);
    type_at_start(doc, "y");
    ::chmod(dir.path.c_str(), 0555);
    auto failed = save_document(doc);
    ::chmod(dir.path.c_str(), 0755);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not write: Permission denied (os error 13)");
    EXPECT_EQ(read_file(path), "x");
}

TEST(SaveDocument, SymbolicLinkSavesToItsTargetAndStaysALink) {
    TestFolder dir;
    std::filesystem::create_directory(dir.path / "real");
    const std::string target = dir.file("real/t.txt", "old");
    const std::string link = dir.at("link.txt");
    std::filesystem::create_symlink("real/t.txt", link);
    Document doc = open_ok(link);
    type_at_start(doc, "new ");
    ASSERT_TRUE(save_document(doc));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "new old");
    EXPECT_EQ(names_in(dir.path / "real"), std::vector<std::string>{"t.txt"});
}

TEST(SaveDocument, PlantedLinkAtTheOldTemporaryNameIsNotFollowed) {
    // A fixed temporary name could be a link planted by someone else; the save must never
    // write through it.
    TestFolder dir;
    const std::string victim = dir.file("victim.txt", "keep");
    std::filesystem::create_symlink(victim, dir.at(".f.txt.pendra-save"));
    const std::string path = dir.file("f.txt", "x");
    Document doc = open_ok(path);
    type_at_start(doc, "y");
    ASSERT_TRUE(save_document(doc));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(path), "yx");
}

} // namespace
} // namespace pendra::edit
