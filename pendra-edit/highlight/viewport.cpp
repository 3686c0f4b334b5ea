#include "highlight/viewport.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace pendra::edit {

namespace {

// A buffer line without its trailing LF and CR characters, as line_text gives it.
std::string_view strip_break(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// Appends the state for the next line and, when it matches the state cached for that line
// before the last changes, takes every later cached state as well: the lines from there on are
// unchanged and start from the same state, so lexing them again would give the same states.
void push_state(Document &doc, std::uint32_t state) {
    auto &states = doc.line_states;
    states.push_back(state);
    auto &stale = doc.stale_states;
    if (stale.empty())
        return;
    const std::size_t line = states.size() - 1;
    if (line < doc.stale_states_first)
        return;
    const std::size_t at = line - doc.stale_states_first;
    if (at >= stale.size()) {
        stale.clear();
    } else if (stale[at] == state) {
        states.insert(states.end(), stale.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      stale.end());
        stale.clear();
    }
}

} // namespace

void decode_utf8(std::string_view utf8, std::u32string &out) {
    out.clear();
    const auto *s = reinterpret_cast<const std::uint8_t *>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT_UNSAFE(s, i, c);
        out.push_back(static_cast<char32_t>(c));
    }
}

ViewportSlice viewport(Document &doc, std::uint64_t top, std::uint64_t count) {
    ViewportSlice slice;
    const std::size_t n = line_count(doc);
    const std::size_t first = std::min<std::uint64_t>(top, n - 1);
    const std::size_t end = first + std::min<std::uint64_t>(count, n - first);
    slice.revision = doc.revision;
    slice.top = first;
    slice.line_count = n;

    std::vector<Token> tokens;
    std::u32string code_points;
    auto &states = doc.line_states;
    // Lines between the end of the cache and the window are lexed once for their end states.
    // A match with the states kept from before a change takes many lines at once; the walk
    // then starts again after them.
    while (states.size() <= first) {
        std::size_t k = states.size() - 1;
        bool lexed = false;
        doc.text.for_each_line(k, [&](std::string_view line) {
            decode_utf8(strip_break(line), code_points);
            tokens.clear();
            push_state(doc, lex(doc.lexer, code_points, states[k], tokens));
            lexed = true;
            const bool jumped = states.size() != k + 2;
            ++k;
            return !jumped && states.size() <= first;
        });
        if (!lexed)
            break;
    }
    if (first >= end)
        return slice;
    std::size_t i = first;
    std::size_t text_bytes = 0;
    doc.text.for_each_line(first, [&](std::string_view line) {
        const std::string_view text = strip_break(line);
        if (!slice.lines.empty() && (slice.lines.size() == kMaxViewportLines ||
                                     text_bytes + text.size() > kMaxViewportBytes)) {
            slice.truncated = true;
            return false;
        }
        text_bytes += text.size();
        decode_utf8(text, code_points);
        tokens.clear();
        const std::uint32_t next = lex(doc.lexer, code_points, states[i], tokens);
        if (states.size() == i + 1)
            push_state(doc, next);
        ViewportLine out;
        out.text = std::string(text);
        for (const Token &t : tokens) {
            if (t.kind != kPlain && t.len != 0)
                out.runs.push_back(t);
        }
        slice.lines.push_back(std::move(out));
        ++i;
        return i < end;
    });
    return slice;
}

} // namespace pendra::edit
