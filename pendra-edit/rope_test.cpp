#include "rope.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pendra::edit {
namespace {

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The plain model: a string of code points and the positions where lines start, found by
// walking it with the same break rules (CR LF is one break).
std::vector<std::size_t> model_line_starts(const std::u32string &text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            continue;
        if (is_line_break(c))
            starts.push_back(i + 1);
    }
    return starts;
}

std::size_t model_line_of(const std::vector<std::size_t> &starts, std::size_t index) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                                    starts.begin()) -
           1;
}

// Pieces the random edits are made of: plain letters, every kind of break, CR LF and CR and
// LF on their own (so pairs form and split across chunk edges), two- and four-byte characters.
const std::vector<std::u32string> kPieces = {
    U"a",    U"bc", U"hello world", U"\n",          U"\r\n",         U"\r",
    U"\n\r", U"\v", U"\f",          U"\u0085",      U"\u2028",       U"\u2029",
    U"é",    U"ü",  U"\U0001F600",  U"\U00010348x", U"ab\r\ncd\nef",
};

std::u32string random_text(std::mt19937 &rng, std::size_t pieces) {
    std::u32string out;
    for (std::size_t i = 0; i < pieces; ++i)
        out += kPieces[rng() % kPieces.size()];
    return out;
}

void expect_agrees(const Rope &rope, const std::u32string &model, std::mt19937 &rng, bool full) {
    ASSERT_EQ(rope.chars(), model.size());
    const auto starts = model_line_starts(model);
    ASSERT_EQ(rope.breaks(), starts.size() - 1);
    for (int probe = 0; probe < 8; ++probe) {
        const std::size_t line = rng() % (starts.size() + 1);
        const std::size_t expected = line < starts.size() ? starts[line] : model.size();
        ASSERT_EQ(rope.line_start(line), expected) << "line " << line;
        const std::size_t index = rng() % (model.size() + 1);
        ASSERT_EQ(rope.line_of(index), model_line_of(starts, index)) << "index " << index;
        if (!model.empty()) {
            const std::size_t at = rng() % model.size();
            ASSERT_EQ(rope.char_at(at), model[at]);
        }
        const std::size_t a = rng() % (model.size() + 1);
        const std::size_t b = rng() % (model.size() + 1);
        ASSERT_EQ(rope.slice(a, b), a < b ? to_utf8(model.substr(a, b - a)) : "");
    }
    if (full) {
        ASSERT_EQ(rope.to_string(), to_utf8(model));
        std::vector<std::string> lines;
        rope.for_each_line(0, [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : model.size();
            if (i + 1 == starts.size() && starts[i] == model.size() && !model.empty())
                break;
            expected.push_back(to_utf8(model.substr(starts[i], end - starts[i])));
        }
        ASSERT_EQ(lines, expected);
    }
}

class RopeDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(RopeDifferential, AgreesWithAPlainStringUnderRandomEdits) {
    std::mt19937 rng(GetParam());
    // Large enough for many chunks, so edits cross chunk edges and take every tree path.
    std::u32string model = random_text(rng, 3000);
    Rope rope(to_utf8(model));
    for (int op = 0; op < 10'000; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        const std::size_t size = model.size();
        const unsigned kind = rng() % 10;
        if (kind < 4 || size == 0) {
            // Insert: mostly a few pieces, sometimes a block larger than a chunk.
            const std::u32string text = random_text(rng, kind == 0 ? 400 : 1 + rng() % 4);
            const std::size_t at = rng() % (size + 1);
            rope.insert(at, to_utf8(text));
            model.insert(at, text);
        } else if (kind < 7) {
            // Delete a short range, or a long one across many lines.
            const std::size_t at = rng() % size;
            const std::size_t len = std::min(
                size - at, static_cast<std::size_t>(kind == 4 ? rng() % 2000 : 1 + rng() % 3));
            rope.remove(at, at + len);
            model.erase(at, len);
        } else {
            // Replace a range that spans lines.
            const std::size_t at = rng() % size;
            const std::size_t len = std::min(size - at, static_cast<std::size_t>(rng() % 200));
            const std::u32string text = random_text(rng, 1 + rng() % 6);
            rope.remove(at, at + len);
            rope.insert(at, to_utf8(text));
            model.replace(at, len, text);
        }
        expect_agrees(rope, model, rng, op % 500 == 0);
        if (HasFatalFailure())
            return;
    }
    expect_agrees(rope, model, rng, true);
    // The tree stays shallow: far below the number of chunks.
    EXPECT_LT(rope.depth(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RopeDifferential, ::testing::Values(1u, 7u, 2024u));

TEST(Rope, TypingOneCharacterAtATimeMatchesTheText) {
    Rope rope;
    std::string model;
    for (int i = 0; i < 5000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        rope.insert(rope.chars(), std::string(1, c));
        model.push_back(c);
        if (i % 80 == 79) {
            rope.insert(rope.chars(), "\n");
            model.push_back('\n');
        }
    }
    EXPECT_EQ(rope.to_string(), model);
    EXPECT_EQ(rope.breaks(), 62u);
}

TEST(Rope, CrLfSplitAcrossAnEditStillCountsOnce) {
    // A CR at the end of one chunk and an LF at the start of the next form one break.
    Rope rope("a\r");
    rope.insert(2, std::string(3000, 'x'));
    rope.insert(2, "\n");
    EXPECT_EQ(rope.breaks(), 1u);
    EXPECT_EQ(rope.line_start(1), 3u);
    EXPECT_EQ(rope.line_of(2), 0u); // between CR and LF: still the first line
    rope.remove(2, 3);
    EXPECT_EQ(rope.breaks(), 1u);
    EXPECT_EQ(rope.line_start(1), 2u);
}

TEST(Rope, EmptyRopeHasOneEmptyLine) {
    Rope rope;
    EXPECT_EQ(rope.chars(), 0u);
    EXPECT_EQ(rope.line_start(0), 0u);
    EXPECT_EQ(rope.line_of(5), 0u);
    int lines = 0;
    rope.for_each_line(0, [&](std::string_view line) {
        EXPECT_TRUE(line.empty());
        ++lines;
        return true;
    });
    EXPECT_EQ(lines, 1);
}

} // namespace
} // namespace pendra::edit
