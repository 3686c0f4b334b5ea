#include "document.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_folder.hpp"

namespace pendra::edit {
namespace {

using testing::TestFolder;

Document from(std::string text) {
    return document_from_text("t.txt", 1, std::move(text));
}

TEST(OpenDocument, RefusesWhatCannotBeEditedWithItsMessage) {
    TestFolder dir;
    std::string nul_early(9000, 'a');
    nul_early[8191] = '\0';
    struct Case {
        const char *name;
        std::string path;
        std::string message;
    };
    const std::string missing = dir.at("missing.txt");
    const std::vector<Case> cases = {
        {"missing", missing, "Cannot open " + missing + ": No such file or directory (os error 2)"},
        // Its status reads, but reading its first page fails: the read-error message.
        {"unreadable content", "/proc/self/mem",
         "Cannot read /proc/self/mem: Input/output error (os error 5)"},
        {"folder", dir.path.string(), dir.path.string() + " is a directory"},
        {"nul in the 8192nd byte", dir.file("nul.txt", nul_early),
         dir.at("nul.txt") + " looks like a binary file"},
        {"invalid utf-8", dir.file("bad.txt", "ok\xC3\x28"),
         dir.at("bad.txt") + " is not valid UTF-8"},
        {"overlong encoding", dir.file("long.txt", "\xC0\xAF"),
         dir.at("long.txt") + " is not valid UTF-8"},
        {"surrogate", dir.file("sur.txt", "\xED\xA0\x80"),
         dir.at("sur.txt") + " is not valid UTF-8"},
        {"cut off at the end", dir.file("cut.txt", std::string(20, 'a') + "\xE2\x82"),
         dir.at("cut.txt") + " is not valid UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_document(c.path, 1);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error(), c.message);
    }
}

// A named pipe used to be opened for reading, which waits for a writer: the worker running the
// open hung, and every command queued behind it with it.
TEST(OpenDocument, RefusesANamedPipeWithoutWaitingForAWriter) {
    TestFolder dir;
    const std::string pipe = dir.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the open wait for a writer after all, this lets it go after a while, so the test
    // fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    auto doc = open_document(pipe, 1);
    done = true;
    rescuer.join();
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), pipe + " is not a regular file");
    auto device = open_document("/dev/zero", 2);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), "/dev/zero is not a regular file");
}

TEST(OpenDocument, NulAfterTheFirst8192BytesIsText) {
    TestFolder dir;
    std::string bytes(9000, 'a');
    bytes[8192] = '\0';
    auto doc = open_document(dir.file("late.txt", bytes), 1);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->text.chars(), 9000u);
}

// Large files are read in pieces: a CR LF pair, a character or a bad byte falling on the seam
// between two reads must come out as if the file had been read whole.
TEST(OpenDocument, WhatFallsBetweenTwoReadsIsReadAsAWhole) {
    TestFolder dir;
    const std::size_t seam = 4u << 20; // the size of one read
    struct Case {
        const char *name;
        std::string insert;
        std::string expected; // what the text holds there; empty when the open must fail
        bool crlf;
    };
    const Case cases[] = {
        {"CR LF pair", "\r\n", "\n", true},
        {"lone CR", "\r", "\r", false},
        {"two-byte character", "\xC3\xA9", "\xC3\xA9", false},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"cut character", "\xE2\x82", "", false},
    };
    for (const auto &c : cases) {
        for (std::size_t shift : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " at seam - " + std::to_string(shift));
            std::string bytes(seam - shift, 'a');
            bytes += c.insert + "tail\n";
            auto doc = open_document(dir.file("seam.txt", bytes), 1);
            if (c.expected.empty()) {
                ASSERT_FALSE(doc);
                EXPECT_TRUE(doc.error().ends_with(" is not valid UTF-8"));
                continue;
            }
            ASSERT_TRUE(doc) << doc.error();
            EXPECT_EQ(doc->text.to_string(),
                      std::string(seam - shift, 'a') + c.expected + "tail\n");
            EXPECT_EQ(doc->crlf, c.crlf);
        }
    }
}

// Opening once held the whole file beside the rope built from it: more than twice the file in
// memory. The peak of a child that opens a 32 MiB file must stay under one and a half times it.
TEST(OpenDocument, PeakMemoryStaysNearTheFileSize) {
    TestFolder dir;
    const std::size_t size = 32u << 20;
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += "  let total = values.length; // r\xC3\xA9sum\xC3\xA9\n";
    bytes.resize(size - size % 43);
    const std::string path = dir.file("big.ts", bytes);
    bytes = std::string();
    auto peak_of_child = [](const std::function<void()> &body) {
        pid_t child = ::fork();
        if (child == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return static_cast<double>(usage.ru_maxrss) * 1024.0;
    };
    const double idle = peak_of_child([] {});
    const double opened = peak_of_child([&] {
        if (!open_document(path, 1))
            ::_exit(1);
    });
    EXPECT_LT(opened - idle, 1.5 * static_cast<double>(size));
}

TEST(OpenDocument, ExactlyTheSizeLimitOpensAndOneByteMoreIsRefused) {
    TestFolder dir;
    std::string bytes(kMaxFileBytes, 'x');
    for (std::size_t i = 79; i < bytes.size(); i += 80)
        bytes[i] = '\n';
    const std::string path = dir.file("big.txt", bytes);
    auto doc = open_document(path, 1);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->text.bytes(), kMaxFileBytes);
    EXPECT_EQ(line_count(*doc), kMaxFileBytes / 80 + 1);

    bytes.push_back('x');
    const std::string over = dir.file("over.txt", bytes);
    auto refused = open_document(over, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), over + " is 64.0 MB. Files above 64 MB are not supported yet.");
}

TEST(OpenDocument, RecordsLineEndingPermissionsAndTime) {
    TestFolder dir;
    auto crlf = open_document(dir.file("crlf.txt", "a\r\nb\r\n"), 1);
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->text.to_string(), "a\nb\n");
    EXPECT_TRUE(crlf->crlf);
    EXPECT_EQ(line_count(*crlf), 2u);

    auto lone_cr = open_document(dir.file("cr.txt", "a\rb"), 2);
    ASSERT_TRUE(lone_cr);
    EXPECT_EQ(lone_cr->text.to_string(), "a\rb");
    EXPECT_FALSE(lone_cr->crlf);
    EXPECT_EQ(line_count(*lone_cr), 2u);
    EXPECT_EQ(document_info(*lone_cr).line_ending, "lf");

    auto empty = open_document(dir.file("empty.txt", ""), 3);
    ASSERT_TRUE(empty);
    EXPECT_EQ(line_count(*empty), 1u);
    EXPECT_EQ(line_text(*empty, 0), "");
    EXPECT_EQ(empty->line_states, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(empty->disk_mtime_ms.has_value());
    EXPECT_FALSE(changed_on_disk(*empty));

    const std::string locked = dir.file("locked.txt", "x");
    ::chmod(locked.c_str(), 0444);
    EXPECT_TRUE(open_document(locked, 4)->read_only);
    const std::string group = dir.file("group.txt", "x");
    ::chmod(group.c_str(), 0060);
    EXPECT_FALSE(open_document(group, 5)->read_only);

    auto info = document_info(*crlf);
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(info.language, "Plain Text");
    EXPECT_EQ(info.line_ending, "crlf");
    EXPECT_FALSE(info.dirty);
}

TEST(OpenDocument, ChangedOnDiskFollowsTheFileIdentity) {
    TestFolder dir;
    const std::string path = dir.file("f.txt", "x");
    auto doc = open_document(path, 1);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(changed_on_disk(*doc));
    struct timespec later[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(*doc->disk_mtime_ms / 1000 + 10), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_TRUE(changed_on_disk(*doc));
    struct timespec earlier[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), earlier, 0);
    EXPECT_TRUE(changed_on_disk(*doc)); // a time set back is a change too
    ::unlink(path.c_str());
    EXPECT_FALSE(changed_on_disk(*doc)); // nor is a deleted file
}

// Other programs put a file in place with an older time than the one seen at open; the
// modification time alone said nothing changed, and a save replaced their text.
TEST(OpenDocument, ChangedOnDiskSeesChangesThatCarryAnOlderTime) {
    struct Case {
        const char *name;
        void (*change)(const std::string &path, const std::string &older);
    };
    const std::vector<Case> cases = {
        {"an older file moved over it (mv, tar x)",
         [](const std::string &path, const std::string &older) {
             ::rename(older.c_str(), path.c_str());
         }},
        {"rewritten in place, same size, old time restored (cp -p, rsync -t)",
         [](const std::string &path, const std::string &) {
             struct stat st {};
             ::stat(path.c_str(), &st);
             testing::TestFolder::write(path, "y");
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"time set back (touch -r)",
         [](const std::string &path, const std::string &) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder dir;
        const std::string older = dir.file("older.txt", "theirs");
        struct timespec old_time[2] = {{0, UTIME_OMIT}, {1000, 0}};
        ::utimensat(AT_FDCWD, older.c_str(), old_time, 0);
        const std::string path = dir.file("doc.txt", "x");
        auto doc = open_document(path, 1);
        ASSERT_TRUE(doc);
        c.change(path, older);
        EXPECT_TRUE(changed_on_disk(*doc));
    }
}

TEST(DocumentLines, CountTextAndBreakKinds) {
    struct Case {
        const char *text;
        std::size_t lines;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"", 1, {""}},
        {"a", 1, {"a"}},
        {"a\n", 1, {"a"}},
        {"\n", 1, {""}},
        {"a\nb", 2, {"a", "b"}},
        {"a\n\nb\n", 3, {"a", "", "b"}},
        // Other break characters stay as the last character of their line.
        {"a\vb\fc\u0085d\u2028e\u2029f", 6, {"a\v", "b\f", "c\u0085", "d\u2028", "e\u2029", "f"}},
        {"a\rb", 2, {"a\r", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Document doc = from(c.text);
        // A lone CR is not CR LF, so it is kept and then stripped by line_text.
        ASSERT_EQ(line_count(doc), c.lines);
        for (std::size_t i = 0; i < c.lines; ++i) {
            std::string expected = c.texts[i];
            while (!expected.empty() && expected.back() == '\r')
                expected.pop_back();
            EXPECT_EQ(line_text(doc, i), expected);
        }
        EXPECT_EQ(line_text(doc, c.lines), "");
    }
}

TEST(DocumentLines, TextRangesClampAndJoinWithLf) {
    Document doc = from("ab\ncd");
    EXPECT_EQ(text_range(doc, 0, 2, 0, 1), "");
    EXPECT_EQ(text_range(doc, 0, 0, 99, 99), "ab\ncd");
    EXPECT_EQ(text_range(doc, 0, 1, 1, 1), "b\nc");
    EXPECT_EQ(text_range(doc, 5, 0, 9, 0), "");
    Document ending = from("ab\n");
    EXPECT_EQ(text_range(ending, 0, 0, 5, 99), "ab"); // the final LF is in no range
    Document other = from("a\u2028b");
    EXPECT_EQ(text_range(other, 0, 0, 1, 1), "a\u2028\nb");
}

// Ranges over every kind of break agree with the line-by-line rule: each line's text, joined
// by LF.
TEST(DocumentLines, TextRangesOverEveryBreakKindJoinLineTexts) {
    Document doc = from("ab\vcd\fe\u0085f\u2028g\u2029h\ri\r\n\nj\nkl");
    const std::size_t lines = line_count(doc);
    ASSERT_EQ(lines, 10u);
    for (std::size_t first = 0; first < lines; ++first) {
        for (std::size_t last = first; last < lines + 1; ++last) {
            for (std::size_t start_ch : {0u, 1u, 5u}) {
                for (std::size_t end_ch : {0u, 1u, 2u, 99u}) {
                    std::string expected;
                    for (std::size_t line = first; line <= std::min(last, lines - 1); ++line) {
                        const std::string text = line_text(doc, line);
                        const std::size_t length = count_chars(text);
                        const bool is_last = line == std::min(last, lines - 1);
                        const std::size_t to = is_last && end_ch <= length ? end_ch : length;
                        const std::size_t from_ch = line == first ? start_ch : 0;
                        if (from_ch < to)
                            expected += text_range(from(text), 0, from_ch, 0, to);
                        if (!is_last)
                            expected += '\n';
                    }
                    SCOPED_TRACE(std::to_string(first) + "," + std::to_string(start_ch) + " to " +
                                 std::to_string(last) + "," + std::to_string(end_ch));
                    EXPECT_EQ(text_range(doc, first, start_ch, last, end_ch), expected);
                }
            }
        }
    }
}

TEST(DocumentPositions, ConvertBothWaysAndClamp) {
    Document doc = from("ab\ncd");
    EXPECT_EQ(position_to_char(doc, 5, 0), 3u);
    EXPECT_EQ(position_to_char(doc, 0, 99), 2u);
    EXPECT_EQ(char_to_position(doc, 3), (Position{1, 0}));
    EXPECT_EQ(char_to_position(doc, 99), (Position{1, 2}));
    Document astral = from("\U0001F600x\ny");
    EXPECT_EQ(position_to_char(astral, 0, 1), 1u);
    EXPECT_EQ(char_to_position(astral, 2), (Position{0, 2}));
}

TEST(DocumentPositions, EndAfterAFinalBreakAgreesBothWays) {
    // The end of "a\n" is (1, 0), one past the last counted line; mapping it back must give
    // the end, or typing after Enter at the end of a file lands before the break.
    Document doc = from("a\n");
    const Position end = char_to_position(doc, 2);
    EXPECT_EQ(end, (Position{1, 0}));
    EXPECT_EQ(position_to_char(doc, end.line, end.ch), 2u);
    Document plain = from("a\nb");
    EXPECT_EQ(position_to_char(plain, 7, 0), 2u); // without a final break: the last line
}

TEST(Utf8, NormalizeLineEndingsKeepsLoneCr) {
    EXPECT_EQ(normalize_line_endings("a\r\nb\rc\r\r\n"), "a\nb\rc\r\n");
    EXPECT_TRUE(is_valid_utf8("héllo \U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // above U+10FFFF
}

} // namespace
} // namespace pendra::edit
