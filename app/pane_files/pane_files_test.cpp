// The pane helpers at their limits and with bad input, and their rows as the page calls them.
#include "pane_files/pane_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>

#include "ipc/test_support.hpp"
#include "pane_files/pane_file_commands.hpp"

namespace pendra::pane_files {
namespace {

namespace fs = std::filesystem;
using ipc::Json;
using namespace ipc::testing;

// Each test gets its own folder from mkdtemp, removed afterwards; write and sized create files in
// it, and call runs a command row and waits for its answer.
class PaneFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pendra-pane-files-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are added back first so remove_all can enter and empty every folder
        // whatever mode a test left; failures are ignored.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }
    fs::path write(const std::string &name, const std::string &bytes) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file of the given size without writing its bytes.
    fs::path sized(const std::string &name, std::uintmax_t size) {
        fs::path path = write(name, "");
        // resize_file extends the empty file, so its bytes read as zeros.
        fs::resize_file(path, size);
        return path;
    }
    // The row may answer from another thread, as the raw save path does from a queued task, so the
    // answer is shared and waited for before it is copied out.
    static Answer call(const ipc::CommandRow &row, ipc::Payload payload) {
        auto answer = std::make_shared<Answer>();
        auto invocation = make_invocation(std::string(row.name), std::move(payload), answer);
        row.run(invocation);
        wait_for_answer(answer);
        return *answer;
    }
    fs::path folder_;
};

TEST_F(PaneFiles, PreviewMimeTypesAndRefusals) {
    // photo.JPG checks lower-casing; its 3 bytes "abc" encode to YWJj with no padding, and the 2
    // bytes of photo.tif end in one "=".
    write("photo.JPG", "abc");
    write("photo.tif", "ab");
    write(".png", "x");
    write("notes.txt", "x");
    // x.png is a folder, so it passes stat but fails the regular-file check.
    fs::create_directory(folder_ / "x.png");
    struct Case {
        std::string name;
        std::string expected; // a prefix of the answer
        bool ok;
    } cases[] = {
        {"photo.JPG", "data:image/jpeg;base64,YWJj", true},
        {"photo.tif", "data:image/tiff;base64,YWI=", true},
        {".png", "Unsupported image type.", false},
        {"notes.txt", "Unsupported image type.", false},
        {"x.png", "Image path is not a file.", false},
        {"missing.png", "Cannot access image: No such file or directory", false},
        // The access check comes before the extension check.
        {"missing.txt", "Cannot access image: No such file or directory", false},
    };
    for (const auto &c : cases) {
        auto result = read_image_preview(folder_ / c.name);
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        EXPECT_TRUE((c.ok ? *result : result.error()).starts_with(c.expected))
            << c.name << ": " << (c.ok ? *result : result.error());
    }
}

TEST_F(PaneFiles, PreviewSizeLimitIsInclusive) {
    auto exact = read_image_preview(sized("exact.png", kMaxPreviewBytes));
    ASSERT_TRUE(exact.ok()) << exact.error();
    // 26,214,400 is 3 × 8,738,133 + 1, so the body is 34,952,532 characters of full groups plus 4
    // for the last byte.
    EXPECT_EQ(exact->size(), std::string("data:image/png;base64,").size() + kMaxPreviewBytes / 3 * 4 + 4);
    // One byte over is refused by the stat size check before anything is read.
    auto over = read_image_preview(sized("over.png", kMaxPreviewBytes + 1));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Image is too large to preview (max 25MB).");
}

TEST_F(PaneFiles, Base64MatchesTheStandardAlphabet) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    std::string encoded = base64_encode(all);
    // The 256 bytes are 85 full groups and one leftover 0xFF: the last group (0xFC, 0xFD, 0xFE)
    // ends in "+", and 0xFF alone gives "/w==".
    EXPECT_TRUE(encoded.starts_with("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"));
    EXPECT_TRUE(encoded.ends_with("+/w=="));
    // Four bytes leave one over, so "foob" ends in two "=".
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST_F(PaneFiles, PastedImageExtensions) {
    struct Case {
        std::string given, saved;
    } cases[] = {{"png", "png"},   {"PNG", "png"}, {"tif", "png"},     {"jpeg", "jpeg"}, {"jpg", "jpg"},
                 {"svg", "svg"},   {"", "png"},    {"heic", "png"},    {"../x", "png"},  {"tiff", "tiff"}};
    // Matching is exact: "PNG" and "tif" fall back to png, and "../x" cannot move the file out of
    // folder_, as the parent check shows.
    for (const auto &c : cases) {
        auto path = save_pasted_image(std::vector<std::uint8_t>{1, 2, 3}, c.given, folder_);
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(fs::path(*path).extension().string(), "." + c.saved) << c.given;
        EXPECT_EQ(fs::path(*path).parent_path(), folder_);
    }
}

TEST_F(PaneFiles, PastedImagesArePrivateFreshAndWithinTheLimit) {
    // The empty and too-large cases fail before any file is made.
    auto empty = save_pasted_image({}, "png", folder_);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "Image data is empty");
    std::vector<std::uint8_t> big(kMaxPastedImageBytes + 1, 7);
    auto over = save_pasted_image(big, "png", folder_);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Image is too large (max 20MB)");
    // Dropping one byte leaves exactly 20,971,520, the inclusive limit.
    big.pop_back();
    auto exact = save_pasted_image(big, "png", folder_);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(fs::file_size(*exact), kMaxPastedImageBytes);

    std::set<std::string> names;
    // Twenty saves of the same bytes must give twenty distinct names, each with mode 0600.
    for (int i = 0; i < 20; ++i) {
        auto path = save_pasted_image(std::vector<std::uint8_t>{9}, "gif", folder_);
        ASSERT_TRUE(path.ok());
        EXPECT_TRUE(names.insert(*path).second);
        struct stat info {};
        ASSERT_EQ(::lstat(path->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(fs::path(*path).filename().string().starts_with("paste-"));
        // 6 for "paste-", 36 for the UUID text, 4 for ".gif".
        EXPECT_EQ(fs::path(*path).filename().string().size(), std::string("paste-").size() + 36 + 4);
    }
}

// Pasted images piled up in the pastes folder for ever.
TEST_F(PaneFiles, PastedImagesOlderThanADayAreRemoved) {
    const auto now = std::chrono::system_clock::now();
    // Sets only the modification time, with the access time omitted, and on a link itself rather
    // than its target.
    auto age = [&](const fs::path &path, std::chrono::hours hours) {
        const auto when = std::chrono::duration_cast<std::chrono::seconds>((now - hours).time_since_epoch());
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when.count()), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    const fs::path kept = write("elsewhere.txt", "not a paste");
    age(write("paste-old.png", "x"), std::chrono::hours(25));
    age(write("paste-fresh.png", "x"), std::chrono::hours(23));
    age(write("notes-old.txt", "x"), std::chrono::hours(48));
    fs::create_symlink(kept, folder_ / "paste-link.png");
    age(folder_ / "paste-link.png", std::chrono::hours(30));
    fs::create_directory(folder_ / "paste-folder");

    // paste-old.png (25 hours) and paste-link.png (30 hours) go; paste-fresh.png (23 hours) stays,
    // notes-old.txt lacks the prefix, paste-folder is a directory, and elsewhere.txt, the link's
    // target, is untouched.
    EXPECT_EQ(remove_old_pasted_images(folder_, now), 2u);
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder_)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"elsewhere.txt", "notes-old.txt", "paste-folder", "paste-fresh.png"}));
    // A missing folder is not an error, only nothing removed.
    EXPECT_EQ(remove_old_pasted_images(folder_ / "missing", now), 0u);
}

TEST_F(PaneFiles, PastesFolderFollowsThePrivateFolderRule) {
    auto folder = pastes_folder(folder_.string());
    ASSERT_TRUE(folder.ok()) << folder.error();
    // The private base is "pendra-" plus the effective user id, inside the given temp folder.
    EXPECT_EQ(*folder, folder_ / ("pendra-" + std::to_string(::geteuid())) / "pendra-pastes");
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder that others may enter is refused rather than used.
    fs::permissions(*folder, fs::perms::others_exec, fs::perm_options::add);
    auto refused = pastes_folder(folder_.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Failed to create temp dir: ")) << refused.error();
    // So is a symbolic link planted in its place.
    fs::remove_all(*folder);
    // The link points at a real folder, so only the refusal of links keeps it from being used.
    fs::create_directory_symlink(folder_, *folder);
    EXPECT_FALSE(pastes_folder(folder_.string()).ok());
}

TEST_F(PaneFiles, TextFilesAtTheLimitAndBadInput) {
    // Exactly at the limit passes and one byte over fails.
    write("exact.txt", std::string(kMaxTextFileBytes, 'a'));
    write("over.txt", std::string(kMaxTextFileBytes + 1, 'a'));
    // bad.txt ends in bytes that are not valid UTF-8.
    write("bad.txt", "ok\xFF\xFE");
    write("utf8.txt", "h\xC3\xA9llo");
    fs::create_directory(folder_ / "dir");
    struct Case {
        std::string name;
        bool ok;
        std::string expected; // prefix
    } cases[] = {
        {"exact.txt", true, std::string(kMaxTextFileBytes, 'a')},
        {"utf8.txt", true, "h\xC3\xA9llo"},
        {"over.txt", false, "File is too large (max 100KB)"},
        {"bad.txt", false, "Failed to read file: "},
        {"dir", false, "Failed to read file: "},
        {"missing.txt", false, "Cannot access file: "},
        {"dir/../missing.txt", false, "Cannot access file: "},
    };
    // "dir/../missing.txt" goes to stat as given, which resolves the ".." and finds nothing.
    for (const auto &c : cases) {
        auto result = read_file_text(folder_ / c.name);
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        EXPECT_TRUE((c.ok ? *result : result.error()).starts_with(c.expected)) << c.name;
    }
}

// A named pipe was opened for reading, which waits for a writer, and the command never
// answered. Both readers refuse it at once.
TEST_F(PaneFiles, NamedPipesAreRefusedWithoutWaitingForAWriter) {
    const fs::path pipe = folder_ / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should a read wait for a writer after all, this lets it go, so the test fails instead of
    // hanging.
    std::atomic<bool> done{false};
    // Every 100 sleeps of 50 ms, about 5 seconds, it opens the pipe for writing without blocking;
    // that open succeeds only while a reader waits, and lets the reader go.
    std::thread rescuer([&] {
        for (int waited = 1; !done; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waited % 100 != 0)
                continue;
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });
    // read_file_text gets past stat, as a pipe is neither too large nor a folder, and read_all
    // refuses it on the descriptor; read_image_preview refuses it on the stat type check before
    // opening.
    auto text = read_file_text(pipe);
    auto image = read_image_preview(pipe);
    // done is set only after both reads return, so the helper thread ends and can be joined.
    done = true;
    rescuer.join();
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().starts_with("Failed to read file: ")) << text.error();
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "Image path is not a file.");
}

TEST_F(PaneFiles, SafeFileNamesAndFirstChars) {
    struct Case {
        std::string name, safe;
    } cases[] = {
        {"2026-01-05-my app", "2026-01-05-my-app"},
        {"../..//.", "session"},
        {"../../etc/passwd", "etc-passwd"},
        {"\xC3\xA9t\xC3\xA9", "t"}, // first and last letters non-ASCII
        {"a\xC3\xA9" "b", "a-b"},
        {"a  b", "a--b"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {"", "session"},
    };
    // Each space becomes one dash, so "a  b" gives "a--b"; each two-byte letter becomes a single
    // dash, and after the outer dashes go, a "t" between two such letters gives "t".
    for (const auto &c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
    // The count is in code points: "h" plus a two-byte letter is three bytes.
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 64), "h\xC3\xA9llo");
}

TEST_F(PaneFiles, HandoffNotes) {
    std::string home = folder_.string();
    // The leading newlines are kept in the file; only the blank check skips them.
    auto saved = save_session_handoff("2026-01-05-my app", "\n\nnote\n", home);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, (folder_ / ".config/pendra/handoffs/2026-01-05-my-app.md").string());
    std::ifstream in(*saved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\n\nnote\n");
    // "../../x" maps to "------x", trimmed to "x", so the note stays in handoffs.
    auto escaped = save_session_handoff("../../x", "y", home);
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(*escaped, (folder_ / ".config/pendra/handoffs/x.md").string());

    // Every character is in the white-space table, the multibyte one included, so nothing is
    // created.
    auto blank = save_session_handoff("a", " \n\t\xE3\x80\x80 ", home);
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "Nothing to save.");
    EXPECT_FALSE(fs::exists(folder_ / ".config/pendra/handoffs/a.md"));
    // Exactly 512 KiB is allowed.
    auto largest = save_session_handoff("a", std::string(kMaxHandoffBytes, 'n'), home);
    ASSERT_TRUE(largest.ok()) << largest.error();
    // Another note of the same name (a second hand-off the same day from the same folder)
    // keeps the first and takes the next number.
    EXPECT_EQ(*largest, (folder_ / ".config/pendra/handoffs/a.md").string());
    // a.md is taken, so this save links a-2.md and the next a-3.md.
    auto second = save_session_handoff("a", "second", home);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, (folder_ / ".config/pendra/handoffs/a-2.md").string());
    EXPECT_EQ(save_session_handoff("a", "third", home).value(),
              (folder_ / ".config/pendra/handoffs/a-3.md").string());
    EXPECT_EQ(fs::file_size(folder_ / ".config/pendra/handoffs/a.md"), kMaxHandoffBytes);
    // One byte over is refused before home is checked or any folder made.
    auto large = save_session_handoff("a", std::string(kMaxHandoffBytes + 1, 'n'), home);
    EXPECT_EQ(large.error(), "The handoff is too large to save.");
    EXPECT_EQ(save_session_handoff("a", "x", std::nullopt).error(), "Could not resolve the home directory");
    // With home a regular file, .config cannot be made below it.
    write("blocker", "a file where the .config folder should be");
    auto blocked = save_session_handoff("a", "x", (folder_ / "blocker").string());
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error().starts_with("Could not create ")) << blocked.error();
}

// Hand-offs were written 0644 in folders of 0755 through a stream that followed a link planted
// at the note's name.
TEST_F(PaneFiles, HandoffNotesArePrivateAndNeverWrittenThroughALink) {
    auto mode_of = [](const fs::path &path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    const fs::path folder = folder_ / ".config/pendra/handoffs";
    fs::create_directories(folder);
    // The folders start at 0755 and are 0700 after the save, so make_private_folders narrows
    // folders that already exist.
    fs::permissions(folder_ / ".config/pendra", fs::perms(0755));
    fs::permissions(folder, fs::perms(0755));
    const fs::path victim = write("victim.txt", "keep");
    // note.md is a link to a file outside; link(2) finds the name taken and moves on to the next.
    fs::create_symlink(victim, folder / "note.md");

    auto saved = save_session_handoff("note", "the note", folder_.string());
    ASSERT_TRUE(saved.ok()) << saved.error();
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    // The planted name counts as taken: the note goes beside it, not through it.
    EXPECT_EQ(*saved, (folder / "note-2.md").string());
    EXPECT_FALSE(fs::is_symlink(*saved));
    std::ifstream in(*saved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the note");
    EXPECT_EQ(mode_of(*saved), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder_ / ".config/pendra"), 0700u);
    // Nothing but the planted link and the note is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(PaneFiles, SavePastedImageRowTakesAListOrARawBody) {
    ::setenv("TMPDIR", folder_.c_str(), 1);
    // "PNG" is not one of the exact extensions, so the file still ends in .png.
    auto listed = call(save_pasted_image_row(), Json{{"data", {137, 80, 78, 71}}, {"extension", "PNG"}});
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_TRUE(listed.value.get<std::string>().ends_with(".png"));
    // The first NUL ends the extension; the 0x00 inside the image data is kept, as the file
    // contents show.
    ipc::Bytes body = {'j', 'p', 'e', 'g', 0, 0xFF, 0xD8, 0x00, 0xFF};
    auto raw = call(save_pasted_image_row(), body);
    ASSERT_TRUE(raw.ok) << raw.value;
    std::string path = raw.value.get<std::string>();
    EXPECT_TRUE(path.starts_with((folder_ / ("pendra-" + std::to_string(::geteuid())) / "pendra-pastes").string()));
    EXPECT_TRUE(path.ends_with(".jpeg"));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xFF\xD8\x00\xFF", 4));
    // 40 bytes with no NUL among the first 17 are refused.
    auto no_separator = call(save_pasted_image_row(), ipc::Bytes(40, 'a'));
    EXPECT_FALSE(no_separator.ok);
    // An extension with nothing after the NUL reaches the empty-data check.
    auto empty = call(save_pasted_image_row(), ipc::Bytes{'p', 'n', 'g', 0});
    EXPECT_EQ(empty.value, "Image data is empty");
    // 300 does not fit in a byte, so the listed data is refused.
    auto bad_list = call(save_pasted_image_row(), Json{{"data", {1, 300}}, {"extension", "png"}});
    EXPECT_FALSE(bad_list.ok);
    ::unsetenv("TMPDIR");
}

} // namespace
} // namespace pendra::pane_files
