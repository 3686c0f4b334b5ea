/*
 * Exercises the transcript writer through its public calls, each test in a fresh temporary folder:
 * checking workspace ids, trimming at the cap for plain and sealed transcripts, plain appends
 * leaving sealed content alone, sealed appends adopting plain content, concurrent appends, reading
 * with replacement, removal of output still held in memory, and the timed flush. Paths come from
 * transcript_path under root_/data, so the folder whose mode is checked is the one that call
 * creates. Sealed files are checked by opening their bytes with secrets::open_sealed under the key
 * that wrote them.
 */
#include "agent/transcript.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/whole_file.hpp"
#include "secrets/envelope.hpp"

namespace pendra::agents {
namespace {

namespace fs = std::filesystem;

// Each test uses its own fill value, so its keys differ from those of other tests; 3 and 4 serve
// as two different keys where a key mismatch is wanted.
secrets::DataKey test_key(std::uint8_t fill) {
    secrets::DataKey key;
    key.fill(fill);
    return key;
}

class TranscriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing Xs in place, so the array must be writable; it is not a
        // string literal.
        char pattern[] = "/tmp/transcript-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The data folder does not exist beforehand, so the first call also creates the transcripts
    // folder with the mode the plain-trim test checks.
    fs::path path_for(std::string_view id) {
        auto path = transcript_path(root_ / "data", id);
        EXPECT_TRUE(path) << path.error();
        return *path;
    }
    static std::string bytes_of(const fs::path &path) { return read_whole_file(path).bytes; }
    static void write_file(const fs::path &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // When opening fails, the test is marked failed and the empty string is returned, so the
    // comparison that follows fails too rather than reading an absent value.
    static std::string opened(const fs::path &path, const secrets::DataKey &key) {
        auto text = secrets::open_sealed(key, bytes_of(path));
        EXPECT_TRUE(text) << text.error();
        return text ? *text : std::string();
    }
    // Only the permission bits are kept, so the result compares directly with 0600 or 0700.
    static mode_t mode_of(const fs::path &path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    fs::path root_;
};

TEST_F(TranscriptTest, WorkspaceIdsThatCouldNameAnotherFileAreRefused) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"ws-1_a", true},
        {"\xD0\x90\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82\xE4\xBB\xA3\xE7\x90\x86", true}, // Cyrillic, CJK
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"../x", false},
        {"a.b", false},
        {"a/b", false},
        {"a b", false},
        {std::string("a\0b", 3), false},
        {"\xFF", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(valid_workspace_id(c.id), c.valid);
        auto path = transcript_path(root_ / "data", c.id);
        if (c.valid) {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(path->parent_path(), root_ / "data" / "agent-transcripts");
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), "Invalid workspace id");
        }
    }
}

TEST_F(TranscriptTest, PlainTrimKeepsTheLastMebibyteBehindTheMarker) {
    struct Case {
        const char *name;
        std::size_t existing;
        std::size_t chunk;
        bool trimmed;
    };
    // The cap is 2,097,152 bytes: 2,097,000 + 152 lands exactly on it and stays untrimmed, while
    // 2,097,000 + 153 passes it by one byte and triggers the trim.
    const Case cases[] = {
        {"reaching the cap exactly", 2'097'000, 152, false},
        {"one byte past the cap", 2'097'000, 153, true},
        {"a chunk larger than what is kept", 10, kTranscriptCapBytes, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = path_for("plain");
        std::string old;
        // The letters repeat every 23 bytes, so a kept tail that starts at the wrong offset
        // differs from the expected one unless the offset is off by a multiple of 23.
        for (std::size_t i = 0; i < c.existing; ++i)
            old.push_back(static_cast<char>('a' + i % 23));
        write_file(path, old);
        std::string chunk(c.chunk, 'Z');
        append_transcript(path, chunk, std::nullopt);
        std::string expected;
        if (c.trimmed) {
            // In the third case only 10 old bytes exist, so keep is 10 and all of them stay; the
            // whole 2 MiB chunk still follows the marker, because the chunk itself is never cut.
            std::size_t keep = std::min(old.size(), kTranscriptKeepBytes);
            expected = std::string(kTranscriptTrimMarker) + old.substr(old.size() - keep) + chunk;
        } else {
            expected = old + chunk;
        }
        // Sizes are compared first, because EXPECT_TRUE on the full comparison prints no operands
        // and would not show how far apart two multi-megabyte strings are.
        EXPECT_EQ(bytes_of(path).size(), expected.size());
        EXPECT_TRUE(bytes_of(path) == expected);
        if (c.trimmed) { // the trimmed file is a new one, owner-only like every file made here
            EXPECT_EQ(mode_of(path), 0600u);
        }
        // A trim rewrites the file through a ".tmp" sibling, which must be gone once the append
        // returns.
        EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
        ASSERT_TRUE(remove_transcript(path));
    }
    EXPECT_EQ(mode_of(root_ / "data" / "agent-transcripts"), 0700u);
}

TEST_F(TranscriptTest, PlainAppendLeavesASealedTranscriptAlone) {
    fs::path path = path_for("sealed");
    auto envelope = secrets::seal(test_key(1), "secret output");
    ASSERT_TRUE(envelope);
    write_file(path, *envelope);
    append_transcript(path, "plain bytes", std::nullopt);
    EXPECT_EQ(bytes_of(path), *envelope);

    // Also while the sealed content is still only in memory.
    fs::path pending = path_for("pending");
    append_transcript(pending, "sealed first ", test_key(1));
    append_transcript(pending, "then plain", std::nullopt);
    flush_transcript(pending);
    EXPECT_EQ(opened(pending, test_key(1)), "sealed first ");
}

TEST_F(TranscriptTest, SealedAppendAdoptsAPlainTranscriptAndTrimsOnTheOpenedContent) {
    fs::path path = path_for("adopt");
    write_file(path, "plain start\n");
    append_transcript(path, "sealed more", test_key(2));
    flush_transcript(path);
    std::string file = bytes_of(path);
    ASSERT_TRUE(file.starts_with("PDE1"));
    // 23 is "plain start\n" (12 bytes) plus "sealed more" (11 bytes), sealed as one envelope.
    EXPECT_EQ(file.size(), secrets::kEnvelopeOverhead + 23);
    EXPECT_EQ(opened(path, test_key(2)), "plain start\nsealed more");

    // Near the cap: 2,097,000 opened bytes sealed on disk, then a 200-byte chunk.
    fs::path near = path_for("near");
    std::string old(2'097'000, 'x');
    // "KEEP>" is placed at the first byte of the last mebibyte, so after the trim it must follow
    // the marker directly.
    old.replace(old.size() - kTranscriptKeepBytes, 5, "KEEP>");
    auto envelope = secrets::seal(test_key(2), old);
    ASSERT_TRUE(envelope);
    write_file(near, *envelope);
    append_transcript(near, std::string(200, 'n'), test_key(2));
    flush_transcript(near);
    std::string content = opened(near, test_key(2));
    // 24 bytes of marker, the kept 1,048,576 bytes, then the 200-byte chunk.
    ASSERT_EQ(content.size(), 24u + 1'048'576u + 200u);
    EXPECT_TRUE(content.starts_with(std::string(kTranscriptTrimMarker) + "KEEP>"));
    EXPECT_TRUE(content.ends_with("x" + std::string(200, 'n')));
}

TEST_F(TranscriptTest, SealedTranscriptThatCannotBeOpenedIsLeftUntouched) {
    fs::path path = path_for("other-key");
    auto envelope = secrets::seal(test_key(3), "under another key");
    ASSERT_TRUE(envelope);
    write_file(path, *envelope);
    // The file was sealed under key 3 and key 4 cannot open it, so the append must neither replace
    // nor extend it.
    append_transcript(path, "new", test_key(4));
    flush_transcript(path);
    EXPECT_EQ(bytes_of(path), *envelope);
    auto text = read_transcript_text(path, [] { return Result<secrets::DataKey>(test_key(4)); });
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("Decrypt transcript error: decrypt: ")) << text.error();
}

TEST_F(TranscriptTest, ConcurrentAppendsLoseNothing) {
    // The same check runs once for plain appends and once for sealed appends.
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        fs::path path = path_for(sealed ? "both-sealed" : "both-plain");
        std::optional<secrets::DataKey> key;
        if (sealed)
            key = test_key(5);
        constexpr int kLines = 2000;
        // Each thread writes 2000 lines tagged 'o' or 'e' and numbered from 0. A lost, doubled or
        // torn chunk breaks the count or the sequence.
        auto writer = [&](char stream) {
            for (int i = 0; i < kLines; ++i)
                append_transcript(path, std::string(1, stream) + std::to_string(i) + "\n", key);
        };
        std::thread out(writer, 'o');
        std::thread err(writer, 'e');
        out.join();
        err.join();
        auto text = read_transcript_text(path, [] { return Result<secrets::DataKey>(test_key(5)); });
        ASSERT_TRUE(text) << text.error();
        // Every line once, each stream in its own order.
        std::size_t next_out = 0, next_err = 0, lines = 0;
        std::size_t at = 0;
        while (at < text->size()) {
            std::size_t end = text->find('\n', at);
            ASSERT_NE(end, std::string::npos);
            std::string line = text->substr(at, end - at);
            // The first byte picks the stream whose counter the line must match, so lines from the
            // two streams may interleave but must stay in order within each stream.
            std::size_t &next = line[0] == 'o' ? next_out : next_err;
            EXPECT_EQ(line.substr(1), std::to_string(next));
            ++next;
            ++lines;
            at = end + 1;
        }
        EXPECT_EQ(lines, 2u * kLines);
        EXPECT_EQ(mode_of(path), 0600u);
    }
}

TEST_F(TranscriptTest, ReadAndRemove) {
    auto key = [] { return Result<secrets::DataKey>(test_key(6)); };
    fs::path path = path_for("read");
    // A missing file reads as empty text, and removing a missing file counts as success.
    auto missing = read_transcript_text(path, key);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "");
    EXPECT_TRUE(remove_transcript(path));

    // Two bytes that are not valid UTF-8 surround nothing else unusual; each one becomes one
    // replacement sequence when read.
    write_file(path, "ok \xFF\xFE end");
    auto lossy = read_transcript_text(path, key);
    ASSERT_TRUE(lossy);
    EXPECT_EQ(*lossy, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");

    // A sealed transcript is read back without an explicit flush, and removing it while its
    // output is still in memory must not let that output come back afterwards.
    append_transcript(path, " sealed", test_key(6));
    auto text = read_transcript_text(path, key);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end sealed");
    append_transcript(path, " unsaved", test_key(6));
    // " unsaved" is still only in memory here; the remove must drop it so that the later flush has
    // nothing to write.
    ASSERT_TRUE(remove_transcript(path));
    flush_transcript(path);
    EXPECT_FALSE(fs::exists(path));
    append_transcript(path, "fresh", test_key(6));
    flush_transcript(path);
    EXPECT_EQ(opened(path, test_key(6)), "fresh");

    // The file is sealed at this point, so the key callback is called and its error is passed
    // through behind the read prefix.
    auto no_key = read_transcript_text(path, [] {
        return Result<secrets::DataKey>(make_error("data key: keyring locked"));
    });
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), "Read transcript error: data key: keyring locked");
}

TEST_F(TranscriptTest, SealedOutputReachesTheDiskWithoutAnExplicitFlush) {
    fs::path path = path_for("timer");
    append_transcript(path, "later", test_key(7));
    // Nothing flushes this transcript explicitly; the loop polls every 20 ms until the timed flush
    // creates the file, and allows 20 s so that a slow machine does not fail the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(opened(path, test_key(7)), "later");
    EXPECT_EQ(mode_of(path), 0600u);
}

} // namespace
} // namespace pendra::agents
