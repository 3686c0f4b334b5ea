#include "highlight/viewport.hpp"

#include <gtest/gtest.h>

namespace pendra::edit {
namespace {

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return text;
}

TEST(Viewport, EmptyDocumentHasOneEmptyLine) {
    Document doc = document_from_text("e.ts", 1, "");
    const ViewportSlice s = viewport(doc, 0, 50);
    EXPECT_EQ(s.top, 0u);
    EXPECT_EQ(s.line_count, 1u);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].text, "");
    EXPECT_TRUE(s.lines[0].runs.empty());
}

TEST(Viewport, TopAndCountAreClamped) {
    Document doc = document_from_text("t.ts", 1, numbered_lines(10));
    ViewportSlice s = viewport(doc, 1000, 5);
    EXPECT_EQ(s.top, 9u);
    ASSERT_EQ(s.lines.size(), 1u); // a final break adds no empty line
    EXPECT_EQ(s.lines[0].text, "let v9 = 9;");
    s = viewport(doc, 3, 0);
    EXPECT_EQ(s.top, 3u);
    EXPECT_TRUE(s.lines.empty());
    s = viewport(doc, 8, UINT64_MAX);
    EXPECT_EQ(s.lines.size(), 2u);
}

// One call asking for every line of a document of two million short lines answered 48 MB.
TEST(Viewport, AnAnswerIsCappedAndSaysSo) {
    const std::string mib(1024 * 1024, 'x');
    struct Case {
        const char *name;
        std::string text;
        std::uint64_t top, count;
        std::size_t lines;
        bool truncated;
    };
    std::string short_lines;
    for (int i = 0; i < 20000; ++i)
        short_lines += "a\n";
    std::string long_lines;
    for (int i = 0; i < 10; ++i)
        long_lines += mib + "\n";
    const std::vector<Case> cases = {
        {"many short lines", short_lines, 0, UINT64_MAX, kMaxViewportLines, true},
        {"the last lines within the cap", short_lines, 19000, UINT64_MAX, 1000, false},
        {"long lines up to the byte cap", long_lines, 0, 10, 4, true},
        {"one line above the byte cap comes whole", mib + mib + mib + mib + mib, 0, 5, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = document_from_text("t.txt", 1, c.text);
        const ViewportSlice s = viewport(doc, c.top, c.count);
        EXPECT_EQ(s.lines.size(), c.lines);
        EXPECT_EQ(s.truncated, c.truncated);
    }
}

TEST(Viewport, RunsDropPlainTokensAndCountCodePoints) {
    Document doc = document_from_text("t.ts", 1, "const s = 'ü';\n");
    const ViewportSlice s = viewport(doc, 0, 1);
    ASSERT_EQ(s.lines.size(), 1u);
    const std::vector<Token> expected = {
        {0, 5, kKeyword}, {8, 1, kOperator}, {10, 3, kString}, {13, 1, kPunctuation}};
    EXPECT_EQ(s.lines[0].runs, expected);
}

TEST(Viewport, BlockCommentCarriesAcrossLines) {
    Document doc =
        document_from_text("c.c", 1, "a\nb\nc\nx /* open\ncomment\n\nmore\nend */ y\nz\n");
    const ViewportSlice s = viewport(doc, 0, 20);
    ASSERT_EQ(s.lines.size(), 9u);
    EXPECT_EQ(s.lines[3].runs, (std::vector<Token>{{2, 7, kComment}}));
    EXPECT_EQ(s.lines[4].runs, (std::vector<Token>{{0, 7, kComment}}));
    EXPECT_TRUE(s.lines[5].runs.empty());
    EXPECT_EQ(s.lines[6].runs, (std::vector<Token>{{0, 4, kComment}}));
    EXPECT_EQ(s.lines[7].runs, (std::vector<Token>{{0, 6, kComment}}));
    EXPECT_EQ(doc.line_states[5], kStateBlockComment);
    EXPECT_EQ(doc.line_states[6], kStateBlockComment);
    EXPECT_EQ(doc.line_states[8], kStateNormal);
}

TEST(Viewport, CacheGrowsToTheWindowAndIsCutByEdits) {
    Document doc = document_from_text("t.ts", 1, numbered_lines(300));
    viewport(doc, 100, 10);
    EXPECT_EQ(doc.line_states.size(), 111u);
    viewport(doc, 0, 10);
    EXPECT_EQ(doc.line_states.size(), 111u);
    ASSERT_TRUE(apply_edit(doc, {5, 0, 5, 0, "/*"}, Clock::now()));
    EXPECT_EQ(doc.line_states.size(), 6u);
    // The new comment runs to the end: every state after it is recomputed.
    const ViewportSlice s = viewport(doc, 100, 1);
    EXPECT_EQ(doc.line_states.size(), 102u);
    EXPECT_EQ(s.lines[0].runs, (std::vector<Token>{{0, 15, kComment}}));
    EXPECT_EQ(s.revision, 1u);
}

TEST(Viewport, WindowRunsMatchLexingFromTheTop) {
    // Lines reached through the cache are highlighted exactly as when lexed in one pass.
    Document doc = document_from_text("t.py", 1, "x = '''\n" + numbered_lines(50) + "'''\ny = 1\n");
    const ViewportSlice all = viewport(doc, 0, 100);
    Document fresh =
        document_from_text("t.py", 1, "x = '''\n" + numbered_lines(50) + "'''\ny = 1\n");
    const ViewportSlice tail = viewport(fresh, 40, 100);
    ASSERT_EQ(tail.lines.size(), all.lines.size() - 40);
    for (std::size_t i = 0; i < tail.lines.size(); ++i) {
        EXPECT_EQ(tail.lines[i].runs, all.lines[40 + i].runs) << "line " << 40 + i;
    }
}

// An edit near the top of a long document once made the next window far below lex every line
// from the edit down. Once the states after the edit match the ones cached before it, the rest
// of the cache is taken as it was.
TEST(Viewport, RelexingStopsWhereTheStatesMatchAgain) {
    Document doc = document_from_text("t.ts", 1, numbered_lines(3000));
    viewport(doc, 2900, 10);
    ASSERT_EQ(doc.line_states.size(), 2911u);
    ASSERT_TRUE(apply_edit(doc, {5, 0, 5, 0, "x"}, Clock::now()));
    EXPECT_EQ(doc.line_states.size(), 6u);
    viewport(doc, 8, 1);
    EXPECT_EQ(doc.line_states.size(), 2911u);
    // A change that does alter the states below is followed down until they match again.
    ASSERT_TRUE(apply_edit(doc, {5, 0, 5, 0, "/*\n\n"}, Clock::now()));
    ASSERT_TRUE(apply_edit(doc, {40, 0, 40, 0, "*/"}, Clock::now()));
    viewport(doc, 10, 1);
    EXPECT_EQ(doc.line_states.size(), 12u);
    viewport(doc, 60, 1);
    EXPECT_EQ(doc.line_states.size(), 2913u);
}

// Whatever the edits, the cache must hold exactly the states lexing from the top would give.
TEST(Viewport, StatesKeptAcrossEditsEqualAFreshLexing) {
    const std::vector<std::string> pieces = {"/*",   "*/",   "\"", "'",    "`",   "\n", "x",
                                             "\n\n", "// c", "\r", "\r\n", "a b", ""};
    std::uint32_t seed = 7;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (const char *name : {"t.ts", "c.c", "r.md", "j.json"}) {
        SCOPED_TRACE(name);
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += pieces[next(static_cast<std::uint32_t>(pieces.size()))] + " w" +
                    std::to_string(i) + (i % 3 == 0 ? "\n" : " ");
        Document doc = document_from_text(name, 1, text);
        for (int round = 0; round < 300; ++round) {
            const std::size_t lines = line_count(doc);
            if (next(3) == 0) {
                viewport(doc, next(static_cast<std::uint32_t>(lines)), 1 + next(40));
                continue;
            }
            const std::size_t line = next(static_cast<std::uint32_t>(lines));
            const std::size_t end_line = std::min(lines - 1, line + (next(4) == 0 ? next(3) : 0));
            ASSERT_TRUE(apply_edit(doc,
                                   {line, next(6), end_line, next(6),
                                    pieces[next(static_cast<std::uint32_t>(pieces.size()))]},
                                   Clock::now()));
        }
        viewport(doc, line_count(doc) - 1, 1);
        // The same text lexed from the top (copied as it is: opening would fold CR LF pairs).
        Document fresh = document_from_text(name, 2, "");
        fresh.text.insert(0, doc.text.slice(0, doc.text.chars()));
        viewport(fresh, line_count(fresh) - 1, 1);
        ASSERT_EQ(doc.line_states.size(), fresh.line_states.size());
        for (std::size_t k = 0; k < doc.line_states.size(); ++k)
            ASSERT_EQ(doc.line_states[k], fresh.line_states[k]) << "line " << k;
    }
}

} // namespace
} // namespace pendra::edit
