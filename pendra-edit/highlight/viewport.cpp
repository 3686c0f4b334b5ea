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
    if (states.size() <= first) {
        std::size_t k = states.size() - 1;
        doc.text.for_each_line(k, [&](std::string_view line) {
            decode_utf8(strip_break(line), code_points);
            tokens.clear();
            states.push_back(lex(doc.lexer, code_points, states[k], tokens));
            ++k;
            return states.size() <= first;
        });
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
            states.push_back(next);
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
