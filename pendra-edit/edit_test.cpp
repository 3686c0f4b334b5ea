/*
 * Tests for apply_edit, undo and redo on a Document. They check how edits group into undo entries
 * by timing and kind, where the caret lands, and how revision, dirty and the highlight cache
 * change. The Typist fixture owns a document and a clock that the test advances by hand, so every
 * edit happens at an exact instant. Each helper call moves the clock forward first and then
 * applies the edit.
 */
#include <gtest/gtest.h>

#include "document.hpp"

namespace pendra::edit {
namespace {

using std::chrono::milliseconds;

// The clock is handed in, so grouping is tested at exact instants.
struct Typist {
    Document doc = document_from_text("t.ts", 1, "");
    // Value-initialised to the clock's epoch; only edit moves it, and tests that undo or redo pass
    // it along unchanged.
    Clock::time_point now{};

    EditResult edit(std::size_t sl, std::size_t sc, std::size_t el, std::size_t ec,
                    std::string text, milliseconds after = milliseconds(100)) {
        // The gap before this edit is exactly `after`. The default of 100 ms stays inside the
        // grouping window, so plain typing merges.
        now += after;
        auto result = apply_edit(doc, {sl, sc, el, ec, std::move(text)}, now);
        // On failure the error text is attached to the test message.
        EXPECT_TRUE(result) << result.error();
        return *result;
    }
    EditResult type(std::string text, milliseconds after = milliseconds(100)) {
        // The caret position for the document's full character count is its end, so type always
        // appends.
        const Position end = char_to_position(doc, doc.text.chars());
        return edit(end.line, end.ch, end.line, end.ch, std::move(text), after);
    }
};

TEST(Typing, KeystrokesWithinTheWindowFormOneEntry) {
    Typist t;
    t.type("a");
    // Gaps of 1499 ms still merge, while the 1500 ms pause in GroupingRules splits, which puts the
    // window's edge at 1.5 s.
    t.type("b", milliseconds(1499));
    t.type("c", milliseconds(1499));
    ASSERT_EQ(t.doc.undo_stack.size(), 1u);
    EXPECT_EQ(t.doc.undo_stack[0].inserted, "abc");
    // The single entry holds "abc", so one undo clears the text and leaves the caret at 0.
    auto undone = undo(t.doc, t.now);
    ASSERT_TRUE(undone);
    EXPECT_EQ(t.doc.text.to_string(), "");
    EXPECT_EQ(undone->ch, 0u);
}

TEST(Typing, GroupingRules) {
    struct Step {
        std::size_t sl, sc, el, ec;
        const char *text;
        int after_ms;
    };
    struct Case {
        const char *name;
        const char *start;
        std::vector<Step> steps;
        std::size_t entries;
    };
    // Each case gives a starting text, edits with the gap before each, and the expected number of
    // undo entries. For example, "a", then a line break, then "b" yields 3.
    const std::vector<Case> cases = {
        {"a pause of 1.5 s starts a new entry",
         "",
         {{0, 0, 0, 0, "a", 0}, {0, 1, 0, 1, "b", 100}, {0, 2, 0, 2, "c", 1500}},
         2},
        {"a line break never merges, nor does what follows it",
         "",
         {{0, 0, 0, 0, "a", 0}, {0, 1, 0, 1, "\n", 100}, {1, 0, 1, 0, "b", 100}},
         3},
        {"typing over a selection is its own entry, and so is the next key",
         "xyz",
         {{0, 0, 0, 3, "a", 0}, {0, 1, 0, 1, "b", 100}},
         2},
        {"each backspace is its own entry", "abc", {{0, 2, 0, 3, "", 0}, {0, 1, 0, 2, "", 100}}, 2},
        {"typing elsewhere starts a new entry",
         "abc",
         {{0, 3, 0, 3, "x", 0}, {0, 0, 0, 0, "y", 100}},
         2},
        {"an empty edit merges into typing", "", {{0, 0, 0, 0, "a", 0}, {0, 1, 0, 1, "", 100}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Typist t;
        t.doc = document_from_text("t.ts", 1, c.start);
        for (const auto &s : c.steps)
            t.edit(s.sl, s.sc, s.el, s.ec, s.text, milliseconds(s.after_ms));
        EXPECT_EQ(t.doc.undo_stack.size(), c.entries);
    }
}

TEST(Typing, EndBeforeStartInsertsAtStart) {
    Typist t;
    t.doc = document_from_text("t.ts", 1, "a\nb\nc");
    t.edit(2, 0, 1, 0, "X");
    EXPECT_EQ(t.doc.text.to_string(), "a\nb\nXc");
}

TEST(Typing, EnterAtTheEndThenTypingLandsAfterTheBreak) {
    // Regression: the caret after a final line break mapped back onto the last line, so
    // typing a, Enter, b gave "ba\n".
    Typist t;
    EditResult r = t.type("a");
    r = t.edit(r.line, r.ch, r.line, r.ch, "\n");
    EXPECT_EQ(r.line, 1u);
    EXPECT_EQ(r.ch, 0u);
    EXPECT_EQ(r.line_count, 1u);
    r = t.edit(r.line, r.ch, r.line, r.ch, "b");
    EXPECT_EQ(t.doc.text.to_string(), "a\nb");
    EXPECT_EQ(r.line, 1u);
    EXPECT_EQ(r.ch, 1u);
}

TEST(Typing, InsertedCrLfBecomesLf) {
    Typist t;
    t.doc = document_from_text("t.txt", 1, "x\r\ny");
    ASSERT_TRUE(t.doc.crlf);
    const EditResult r = t.edit(0, 1, 0, 1, "1\r\n2");
    EXPECT_EQ(t.doc.text.to_string(), "x1\n2\ny");
    EXPECT_EQ(r.line, 1u);
    EXPECT_EQ(r.ch, 1u);
}

TEST(Typing, ReadOnlyDocumentRefusesEdits) {
    Document doc = document_from_text("/tmp/ro.txt", 1, "x");
    doc.read_only = true;
    auto r = apply_edit(doc, {0, 0, 0, 0, "a"}, Clock::time_point{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "/tmp/ro.txt is read-only");
    EXPECT_EQ(doc.revision, 0u);
    EXPECT_FALSE(doc.dirty);
}

TEST(UndoRedo, StacksMirrorAndRevisionCounts) {
    Typist t;
    t.doc = document_from_text("t.txt", 1, "hello");
    EXPECT_FALSE(undo(t.doc, t.now)); // nothing to undo: no result, nothing changes
    EXPECT_EQ(t.doc.revision, 0u);
    EXPECT_FALSE(t.doc.dirty);

    t.edit(0, 0, 0, 5, "bye"); // replace
    t.edit(0, 3, 0, 3, "\n!"); // new entry (line break)
    EXPECT_EQ(t.doc.revision, 2u);
    auto r = undo(t.doc, t.now);
    ASSERT_TRUE(r);
    EXPECT_EQ(t.doc.text.to_string(), "bye");
    // Two edits gave revision 2, and the undo counts as one more.
    EXPECT_EQ(r->revision, 3u);
    EXPECT_EQ(r->line, 0u);
    EXPECT_EQ(r->ch, 3u);
    r = undo(t.doc, t.now);
    EXPECT_EQ(t.doc.text.to_string(), "hello");
    EXPECT_EQ(r->ch, 5u);  // caret after the text put back
    EXPECT_TRUE(r->dirty); // back at the saved text, still dirty
    EXPECT_EQ(t.doc.undo_stack.size(), 0u);
    ASSERT_EQ(t.doc.redo_stack.size(), 2u);
    // Index 1 is the top of the redo stack, which holds the first edit. Its removed and inserted
    // fields read from the undone state: "bye" goes out and "hello" comes back.
    EXPECT_EQ(t.doc.redo_stack[1].removed, "bye");
    EXPECT_EQ(t.doc.redo_stack[1].inserted, "hello");

    r = redo(t.doc, t.now);
    EXPECT_EQ(t.doc.text.to_string(), "bye");
    EXPECT_EQ(r->ch, 3u);
    EXPECT_EQ(t.doc.undo_stack.size(), 1u);
    EXPECT_EQ(t.doc.redo_stack.size(), 1u);

    t.edit(0, 0, 0, 0, "x"); // a new edit empties the redo stack
    EXPECT_TRUE(t.doc.redo_stack.empty());
    EXPECT_FALSE(redo(t.doc, t.now));
    // 2 edits + 2 undos + 1 redo + 1 edit = 6.
    EXPECT_EQ(t.doc.revision, 6u);
}

TEST(UndoRedo, RedoneEntryCanStillMergeTyping) {
    Typist t;
    t.type("ab");
    undo(t.doc, t.now);
    t.now += milliseconds(10);
    // The redo restores "ab" as the top entry, so "c" typed 200 ms later still merges into it.
    redo(t.doc, t.now);
    t.type("c", milliseconds(200));
    ASSERT_EQ(t.doc.undo_stack.size(), 1u);
    EXPECT_EQ(t.doc.undo_stack[0].inserted, "abc");
}

TEST(UndoRedo, EditsCutTheHighlightCache) {
    Typist t;
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "line\n";
    t.doc = document_from_text("t.ts", 1, text);
    t.doc.line_states.assign(50, 0);
    t.edit(10, 2, 10, 2, "x");
    EXPECT_EQ(t.doc.line_states.size(), 11u);
    undo(t.doc, t.now);
    EXPECT_EQ(t.doc.line_states.size(), 11u);
    t.edit(3, 0, 3, 0, "y");
    EXPECT_EQ(t.doc.line_states.size(), 4u);
}

TEST(UndoRedo, AstralCharactersCountAsOne) {
    Typist t;
    t.type("\U0001F600");
    t.type("\U0001F600");
    EXPECT_EQ(t.doc.undo_stack.size(), 1u);
    auto r = t.type("x");
    // Each emoji counts as one position, so after two of them "x" leaves the caret at ch 3.
    EXPECT_EQ(r.ch, 3u);
    undo(t.doc, t.now);
    EXPECT_EQ(t.doc.text.to_string(), "");
}

} // namespace
} // namespace pendra::edit
