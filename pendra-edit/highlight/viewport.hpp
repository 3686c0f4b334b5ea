// Highlighted windows of a document. Only the lexer state at the start of each line is
// cached (for a prefix of the lines); tokens are made afresh for the lines of each window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document.hpp"
#include "highlight/lexer.hpp"

namespace pendra::edit {

struct ViewportLine {
    std::string text;
    std::vector<Token> runs; // kind-0 and empty tokens left out
};

// One answer carries at most this many lines: a screen shows a few hundred at most, and an
// uncapped count on a document of millions of short lines built an answer of tens of
// megabytes.
inline constexpr std::size_t kMaxViewportLines = 5000;
// Nor more line text than this; a line is never cut, so the first line always comes whole.
inline constexpr std::size_t kMaxViewportBytes = 4u * 1024 * 1024;

struct ViewportSlice {
    std::uint64_t revision = 0;
    std::size_t top = 0;
    std::size_t line_count = 1;
    std::vector<ViewportLine> lines;
    // Fewer lines than asked for came because of the caps above (not the document's end).
    bool truncated = false;
};

// The lines from `top` (clamped to the last line) on, at most `count` of them and within the
// caps above. Changes nothing in the document but its cache of line states.
ViewportSlice viewport(Document &doc, std::uint64_t top, std::uint64_t count);

// The code points of a UTF-8 line, for the lexers.
void decode_utf8(std::string_view utf8, std::u32string &out);

} // namespace pendra::edit
