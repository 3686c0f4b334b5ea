/*
 * Turns one line of code points, plus the state it starts in, into coloured runs and the state the
 * next line starts in, and picks a lexer from a file name. The public lex hands the line to one of
 * four scanners. The C-like scanner is driven by a LanguageSpec, whose word lists are built once
 * into hash tables keyed by the spec's address. Every scanner appends through push, which merges
 * touching runs of one kind, and words that match no rule get no token at all. Block comments,
 * unclosed multi-line strings and Markdown fences carry across lines, so lines must be fed in
 * order, each getting the state the previous one returned.
 */
#include "highlight/lexer.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "highlight/char_classes.hpp"

namespace pendra::edit {

namespace {

using Line = std::u32string_view;

// Every punctuation character in this set is an operator; the rest are punctuation.
constexpr std::u32string_view kOperatorChars = U"+-*/%=<>!&|^~?";

bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Appends a token, lengthening the last one instead when it has the same kind and ends
// where the new one starts.
void push(std::vector<Token> &tokens, std::size_t start, std::size_t len, TokenKind kind) {
    // Merging is why "a === b" yields one operator token: the three '=' are pushed at 2, 3 and 4
    // with length 1 and end up as {2, 3}.
    if (!tokens.empty()) {
        Token &last = tokens.back();
        if (last.kind == kind && last.start + last.len == start) {
            last.len += static_cast<std::uint32_t>(len);
            return;
        }
    }
    tokens.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len), kind});
}

// An empty marker never matches, so an empty block_open or line-comment entry is inert; substr
// clips at the line end, so a marker running past the end compares unequal.
bool matches(Line line, std::size_t i, std::u32string_view marker) {
    return !marker.empty() && line.substr(i, marker.size()) == marker;
}

// Index of the first match of marker at or after from; npos when none.
std::size_t find_marker(Line line, std::u32string_view marker, std::size_t from) {
    return from > line.size() ? Line::npos : line.find(marker, from);
}

bool contains(const std::vector<std::u32string_view> &words, Line word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Counts the bytes the word would take in UTF-8, so the two-character rule for upper-case
// constants is measured in bytes: "XY" gives 2, a lone "X" gives 1.
std::size_t utf8_length(Line word) {
    std::size_t bytes = 0;
    for (char32_t c : word)
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return bytes;
}

// Index of the first non-white-space code point, or the line size when the line is blank.
std::size_t leading_white_space(Line line) {
    std::size_t d = 0;
    while (d < line.size() && is_white_space(line[d]))
        ++d;
    return d;
}

// Scans a quoted string whose opening quote (if any) lies before `from`: the index of the
// closing quote, or npos when the line ends first.
std::size_t close_quote(Line c, std::size_t from, char32_t quote, bool escapes) {
    // A backslash skips itself and the code point after it, so \" does not close the string; the
    // step may land past the end, which only ends the loop.
    std::size_t j = from;
    while (j < c.size()) {
        if (escapes && c[j] == U'\\') {
            j += 2;
        } else if (c[j] == quote) {
            return j;
        } else {
            ++j;
        }
    }
    return Line::npos;
}

using WordIndex = std::unordered_map<std::u32string_view, TokenKind>;

WordIndex index_words(const LanguageSpec &r) {
    // Maps each word to its kind so that word_kind needs one hash lookup instead of three list
    // scans.
    WordIndex index;
    // The first list that holds a word decides its kind.
    for (auto w : r.keywords)
        index.emplace(w, kKeyword);
    // emplace leaves an entry already present untouched, which is how an earlier list wins.
    for (auto w : r.constants)
        index.emplace(w, kConstant);
    for (auto w : r.types)
        index.emplace(w, kType);
    return index;
}

// The word lists of the seven records as hash tables, built once: a long file has millions of
// words, and the lists hold up to 53 entries each.
const WordIndex *word_index(const LanguageSpec &r) {
    // Function-local static, so all seven tables are built on the first call. Entries are matched
    // by the spec's address, so only the seven records returned by the spec functions hit; any
    // other LanguageSpec, even with equal contents, gets nullptr.
    static const std::array<std::pair<const LanguageSpec *, WordIndex>, 7> indexes = {{
        {&typescript_spec(), index_words(typescript_spec())},
        {&go_spec(), index_words(go_spec())},
        {&css_spec(), index_words(css_spec())},
        {&rust_spec(), index_words(rust_spec())},
        {&shell_spec(), index_words(shell_spec())},
        {&c_like_spec(), index_words(c_like_spec())},
        {&python_spec(), index_words(python_spec())},
    }};
    for (const auto &[desc, index] : indexes) {
        if (desc == &r)
            return &index;
    }
    return nullptr;
}

// Kind of the word c[i, j), tried in order: the word lists, then a "(" after optional white space
// giving kCall, then the all-capitals and capitalised-type rules when the spec enables them. Sets
// none when no rule applies, so the caller emits nothing and kPlain never reaches the token list.
// In TypeScript "Foo(" is a call, "Foo" a type, "foo" nothing.
TokenKind word_kind(const LanguageSpec &r, Line c, std::size_t i, std::size_t j, bool &none) {
    none = false;
    const Line w = c.substr(i, j - i);
    if (const WordIndex *index = word_index(r)) {
        auto it = index->find(w);
        if (it != index->end())
            return it->second;
    } else {
        // Linear search for a spec outside the seven records, with the same keyword, constant,
        // type precedence as the table.
        if (contains(r.keywords, w))
            return kKeyword;
        if (contains(r.constants, w))
            return kConstant;
        if (contains(r.types, w))
            return kType;
    }
    // Spaces between name and parenthesis are skipped, so in "foo (1)" foo is still a call.
    std::size_t k = j;
    while (k < c.size() && is_white_space(c[k]))
        ++k;
    if (k < c.size() && c[k] == U'(')
        return kCall;
    // Needs at least two UTF-8 bytes, no lower-case letter and at least one letter: "XY" and shell
    // "$HOME" qualify, while a lone "X" or a run of underscores does not.
    if (r.upper_constants && utf8_length(w) >= 2 && std::none_of(w.begin(), w.end(), is_lower) &&
        std::any_of(w.begin(), w.end(), is_letter)) {
        return kConstant;
    }
    // w is never empty here, because the caller only passes words with j > i.
    if (r.capitalized_types && is_upper(w[0]))
        return kType;
    none = true;
    return kPlain;
}

// First finishes whatever the start state left open (a block comment or a multi-line string), then
// walks the rest, trying at each position in turn white space, line comment, block comment, quote,
// number, word, and finally a single operator or punctuation character. It returns the
// block-comment state when an opener is not closed on the line, a string state when a multi_line
// quote is not closed, and kStateNormal otherwise.
std::uint32_t lex_c_like(const LanguageSpec &r, Line c, std::uint32_t state,
                         std::vector<Token> &tokens) {
    const std::size_t n = c.size();
    std::size_t i = 0;
    const bool has_block = !r.block_open.empty();
    // Without block_open, a block-comment start state is ignored and the line lexes from its
    // start; an empty line keeps the state and emits nothing.
    if (state == kStateBlockComment && has_block) {
        if (n == 0)
            return kStateBlockComment;
        const std::size_t p = find_marker(c, r.block_close, 0);
        if (p == Line::npos) {
            push(tokens, 0, n, kComment);
            return kStateBlockComment;
        }
        i = p + r.block_close.size();
        push(tokens, 0, i, kComment);
    } else if ((state & 0xFF) == 2) {
        // The quote sits above the low byte; a value that is no Unicode scalar skips resumption,
        // and the line is lexed from its start as normal.
        const char32_t q = state >> 8;
        if (q <= 0x10FFFF && !(q >= 0xD800 && q <= 0xDFFF)) {
            // A quote that has no rule in the spec keeps escapes on.
            bool escapes = true;
            for (const auto &rule : r.quotes) {
                if (rule.quote == q) {
                    escapes = rule.escapes;
                    break;
                }
            }
            // An empty line stays inside the string and emits nothing.
            if (n == 0)
                return state;
            const std::size_t p = close_quote(c, 0, q, escapes);
            if (p == Line::npos) {
                push(tokens, 0, n, kString);
                return state;
            }
            push(tokens, 0, p + 1, kString);
            i = p + 1;
        }
    }
    while (i < n) {
        const char32_t ch = c[i];
        if (is_white_space(ch)) {
            ++i;
            continue;
        }
        // Line comments are tried before the block opener and at any position, even right after a
        // word: in shell "echo a#b" the comment starts at 6.
        if (std::any_of(r.line_comments.begin(), r.line_comments.end(),
                        [&](auto marker) { return matches(c, i, marker); })) {
            push(tokens, i, n - i, kComment);
            return kStateNormal;
        }
        if (has_block && matches(c, i, r.block_open)) {
            const std::size_t p = find_marker(c, r.block_close, i + r.block_open.size());
            if (p == Line::npos) {
                push(tokens, i, n - i, kComment);
                return kStateBlockComment;
            }
            push(tokens, i, p + r.block_close.size() - i, kComment);
            i = p + r.block_close.size();
            continue;
        }
        // Only characters listed in quotes open strings; Rust lists just the double quote, so the
        // ' of 'a or 'x' is punctuation.
        const QuoteRule *rule = nullptr;
        for (const auto &candidate : r.quotes) {
            if (candidate.quote == ch) {
                rule = &candidate;
                break;
            }
        }
        if (rule != nullptr) {
            const std::size_t p = close_quote(c, i + 1, ch, rule->escapes);
            if (p == Line::npos) {
                push(tokens, i, n - i, kString);
                // An unclosed string covers the rest of the line, and only a multi_line rule
                // carries it on. For Python """doc, the quotes at 0 and 1 form a closed string,
                // the third opens an unclosed one at 2, and push merges both into 0..6.
                return rule->multi_line ? string_state(ch) : kStateNormal;
            }
            push(tokens, i, p + 1 - i, kString);
            i = p + 1;
            continue;
        }
        // Numbers start only with an ASCII digit and then take letters, digits, _ and ., so 0x1F
        // is one token, while in 1e-5 the minus stops the run, giving 1e, -, 5.
        if (is_ascii_digit(ch)) {
            std::size_t j = i + 1;
            while (j < n && (is_letter(c[j]) || is_numeric(c[j]) || c[j] == U'_' || c[j] == U'.'))
                ++j;
            push(tokens, i, j - i, kNumber);
            i = j;
            continue;
        }
        // ident_extra characters may start and continue a word, so CSS "@media" and "-webkit-box"
        // and shell "$HOME" are single words; a digit cannot start a word because numbers are
        // tried first.
        auto ident = [&](char32_t x) { return r.ident_extra.find(x) != Line::npos; };
        if (is_letter(ch) || ident(ch)) {
            std::size_t j = i + 1;
            while (j < n && (is_letter(c[j]) || is_numeric(c[j]) || ident(c[j])))
                ++j;
            bool none = false;
            const TokenKind kind = word_kind(r, c, i, j, none);
            if (!none)
                push(tokens, i, j - i, kind);
            i = j;
            continue;
        }
        // Every other character is its own token, and touching ones of the same kind merge, as
        // "//" in CSS becomes one operator of length 2.
        push(tokens, i, 1, kOperatorChars.find(ch) != Line::npos ? kOperator : kPunctuation);
        ++i;
    }
    return kStateNormal;
}

// Marks inline spans: backtick code as kString, a doubled * or _ pair as kHeading, [text] as
// kCall, and a directly following (target) as kString. An opener with no closer claims the rest of
// the line and ends the scan. In "- item **b**" the pair at 7 meets the pair at 10, giving 7..12.
void markdown_inline(Line c, std::vector<Token> &tokens) {
    const std::size_t n = c.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t ch = c[i];
        if (ch == U'`') {
            const std::size_t j = c.find(U'`', i + 1);
            if (j == Line::npos) {
                push(tokens, i, n - i, kString);
                return;
            }
            push(tokens, i, j + 1 - i, kString);
            i = j + 1;
        } else if ((ch == U'*' || ch == U'_') && i + 1 < n && c[i + 1] == ch) {
            std::size_t found = Line::npos;
            // A closing pair is only looked for when at least four characters start at i; "***" at
            // the line end finds none, and the rest becomes kHeading.
            if (i + 3 < n) {
                for (std::size_t p = i + 2; p + 1 < n; ++p) {
                    if (c[p] == ch && c[p + 1] == ch) {
                        found = p;
                        break;
                    }
                }
            }
            if (found == Line::npos) {
                push(tokens, i, n - i, kHeading);
                return;
            }
            push(tokens, i, found + 2 - i, kHeading);
            i = found + 2;
        } else if (ch == U'[') {
            const std::size_t j = c.find(U']', i);
            if (j == Line::npos) {
                push(tokens, i, n - i, kCall);
                return;
            }
            push(tokens, i, j + 1 - i, kCall);
            // The target counts only when ( follows ] directly; its token runs from ( through ),
            // so "[text](url)" gives 0..6 as kCall and 6..11 as kString.
            if (j + 1 < n && c[j + 1] == U'(') {
                const std::size_t k = c.find(U')', j + 1);
                if (k == Line::npos) {
                    push(tokens, j + 1, n - j - 1, kString);
                    return;
                }
                push(tokens, j + 1, k - j, kString);
                i = k + 1;
            } else {
                i = j + 1;
            }
        } else {
            ++i;
        }
    }
}

// After fence handling, classifies a whole line by its first non-blank character: # headings, >
// quotes, then list markers and inline spans. Either fence marker closes a fence, whichever one
// opened it, since the state does not record it.
std::uint32_t lex_markdown(Line c, std::uint32_t state, std::vector<Token> &tokens) {
    const std::size_t n = c.size();
    const std::size_t d = leading_white_space(c);
    const Line t = c.substr(d);
    // Blank lines inside a fence keep it open and mark their white space as code; outside a fence
    // they emit nothing.
    if (t.empty()) {
        if (state == kStateFence) {
            if (n > 0)
                push(tokens, 0, n, kString);
            return kStateFence;
        }
        return kStateNormal;
    }
    // Checked before the fence state, so a fence line inside a block closes it instead of showing
    // as code.
    if (t.starts_with(U"```") || t.starts_with(U"~~~")) {
        push(tokens, 0, n, kPunctuation);
        return state == kStateFence ? kStateNormal : kStateFence;
    }
    if (state == kStateFence) {
        push(tokens, 0, n, kString);
        return kStateFence;
    }
    if (t[0] == U'#') {
        push(tokens, 0, n, kHeading);
        return kStateNormal;
    }
    if (t[0] == U'>') {
        push(tokens, 0, n, kComment);
        return kStateNormal;
    }
    if (t.starts_with(U"- ") || t.starts_with(U"* ") || t.starts_with(U"+ ")) {
        // Only the marker character is tagged; markdown_inline then scans from 0 but finds nothing
        // in the leading white space, so tokens stay in order.
        push(tokens, d, 1, kPunctuation);
    }
    markdown_inline(c, tokens);
    return kStateNormal;
}

// Carries no state. A string followed by optional white space and a colon is a key (kType), and
// other strings are kString. Numbers start with a digit or with - before a digit, and any run of
// letters is kConstant, known word or not. Each other non-space character is punctuation, and an
// unclosed string takes the rest of the line.
void lex_json(Line c, std::vector<Token> &tokens) {
    const std::size_t n = c.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t ch = c[i];
        if (is_white_space(ch)) {
            ++i;
        } else if (ch == U'"') {
            const std::size_t p = close_quote(c, i + 1, U'"', true);
            if (p == Line::npos) {
                push(tokens, i, n - i, kString);
                return;
            }
            std::size_t k = p + 1;
            while (k < n && is_white_space(c[k]))
                ++k;
            push(tokens, i, p + 1 - i, (k < n && c[k] == U':') ? kType : kString);
            i = p + 1;
        } else if (is_ascii_digit(ch) || (ch == U'-' && i + 1 < n && is_ascii_digit(c[i + 1]))) {
            std::size_t j = i + 1;
            // Digits and +-.eE are accepted in any order, so "-1.5e3" is one token of 6.
            while (j < n && (is_ascii_digit(c[j]) ||
                             std::u32string_view(U"+-.eE").find(c[j]) != Line::npos)) {
                ++j;
            }
            push(tokens, i, j - i, kNumber);
            i = j;
        } else if (is_letter(ch)) {
            std::size_t j = i + 1;
            while (j < n && is_letter(c[j]))
                ++j;
            push(tokens, i, j - i, kConstant);
            i = j;
        } else {
            push(tokens, i, 1, kPunctuation);
            ++i;
        }
    }
}

// A line whose first non-blank is the comment character is all comment, and one starting with [ is
// a section in kType. Otherwise the first : or = splits the line, and the key runs from the first
// non-blank to the separator, spaces included: "  name = \"x\"" gives a key at 2..7 and = at 7. In
// the value only quoted strings and digit-started runs are marked, so a trailing # c stays
// unmarked, and 123 in a=abc123 is a number.
void lex_config(Line c, char32_t comment, std::vector<Token> &tokens) {
    const std::size_t n = c.size();
    const std::size_t d = leading_white_space(c);
    const Line t = c.substr(d);
    if (!t.empty() && t[0] == comment) {
        if (n > 0)
            push(tokens, 0, n, kComment);
        return;
    }
    if (!t.empty() && t[0] == U'[') {
        push(tokens, 0, n, kType);
        return;
    }
    // Searched over the whole line; the leading white space holds neither character, so s is never
    // before d, and a line with no separator gets no tokens.
    const std::size_t s = c.find_first_of(U":=");
    if (s == Line::npos)
        return;
    // A line starting with the separator gets no key token.
    if (s > d)
        push(tokens, d, s - d, kKeyword);
    push(tokens, s, 1, kOperator);
    std::size_t i = s + 1;
    while (i < n) {
        const char32_t ch = c[i];
        if (ch == U'\'' || ch == U'"') {
            const std::size_t p = close_quote(c, i + 1, ch, true);
            if (p == Line::npos) {
                push(tokens, i, n - i, kString);
                return;
            }
            push(tokens, i, p + 1 - i, kString);
            i = p + 1;
        } else if (is_ascii_digit(ch)) {
            std::size_t j = i + 1;
            while (j < n && (is_letter(c[j]) || is_numeric(c[j]) || c[j] == U'.'))
                ++j;
            push(tokens, i, j - i, kNumber);
            i = j;
        } else {
            ++i;
        }
    }
}

// Only A–Z change, and multi-byte UTF-8 bytes pass through, so non-ASCII names compare
// case-sensitively.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &ch : out) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

} // namespace

// Fields follow LanguageSpec's order: block markers, line comment markers, quote rules as {quote,
// multi_line, escapes}, keywords, constants, types, extra identifier characters,
// capitalized_types, upper_constants. It is built on the first call, and its address is what
// word_index matches.
const LanguageSpec &typescript_spec() {
    static const LanguageSpec desc{
        U"/*",
        U"*/",
        {U"//"},
        {{U'"', false, true}, {U'\'', false, true}, {U'`', true, true}},
        {U"as",         U"async",     U"await",    U"break",      U"case",      U"catch",
         U"class",      U"const",     U"continue", U"debugger",   U"declare",   U"default",
         U"delete",     U"do",        U"else",     U"enum",       U"export",    U"extends",
         U"finally",    U"for",       U"from",     U"function",   U"get",       U"if",
         U"implements", U"import",    U"in",       U"instanceof", U"interface", U"keyof",
         U"let",        U"namespace", U"new",      U"of",         U"private",   U"protected",
         U"public",     U"readonly",  U"return",   U"satisfies",  U"set",       U"static",
         U"super",      U"switch",    U"this",     U"throw",      U"try",       U"type",
         U"typeof",     U"var",       U"void",     U"while",      U"yield"},
        {U"true", U"false", U"null", U"undefined", U"NaN", U"Infinity"},
        {U"any", U"bigint", U"boolean", U"never", U"number", U"object", U"string", U"symbol",
         U"unknown", U"Array", U"Promise", U"Record", U"Map", U"Set"},
        U"_$",
        true,
        true};
    return desc;
}

// The backquote rule is the only multi_line one, so only backquoted strings carry into the next
// line.
const LanguageSpec &go_spec() {
    static const LanguageSpec desc{
        U"/*",
        U"*/",
        {U"//"},
        {{U'"', false, true}, {U'`', true, true}, {U'\'', false, true}},
        {U"break",  U"case",        U"chan", U"const",   U"continue", U"default", U"defer",
         U"else",   U"fallthrough", U"for",  U"func",    U"go",       U"goto",    U"if",
         U"import", U"interface",   U"map",  U"package", U"range",    U"return",  U"select",
         U"struct", U"switch",      U"type", U"var"},
        {U"true", U"false", U"nil", U"iota"},
        {U"bool", U"byte",  U"complex64", U"complex128", U"error",  U"float32", U"float64",
         U"int",  U"int8",  U"int16",     U"int32",      U"int64",  U"rune",    U"string",
         U"uint", U"uint8", U"uint16",    U"uint32",     U"uint64", U"uintptr", U"any"},
        U"_",
        true,
        true};
    return desc;
}

// With no line comments, // lexes as operators; -_@ makes at-rules and hyphenated names single
// words, and both name-shape rules are off.
const LanguageSpec &css_spec() {
    static const LanguageSpec desc{
        U"/*",
        U"*/",
        {},
        {{U'"', false, true}, {U'\'', false, true}},
        {U"and", U"important", U"media", U"import", U"keyframes", U"supports", U"from", U"to",
         U"not", U"only", U"screen", U"print"},
        {U"inherit", U"initial", U"unset", U"auto", U"none", U"currentColor"},
        {},
        U"-_@",
        false,
        false};
    return desc;
}

// Only the double quote opens strings and it is multi_line, so an unclosed "abc returns
// string_state('"').
const LanguageSpec &rust_spec() {
    static const LanguageSpec desc{
        U"/*",
        U"*/",
        {U"//"},
        {{U'"', true, true}},
        {U"as",     U"async", U"await",  U"break",  U"const",  U"continue", U"crate", U"dyn",
         U"else",   U"enum",  U"extern", U"fn",     U"for",    U"if",       U"impl",  U"in",
         U"let",    U"loop",  U"match",  U"mod",    U"move",   U"mut",      U"pub",   U"ref",
         U"return", U"self",  U"Self",   U"static", U"struct", U"super",    U"trait", U"type",
         U"unsafe", U"use",   U"where",  U"while",  U"yield"},
        {U"true", U"false", U"None", U"Some", U"Ok", U"Err"},
        {U"bool", U"char", U"f32",   U"f64",    U"i8",  U"i16",    U"i32",
         U"i64",  U"i128", U"isize", U"str",    U"u8",  U"u16",    U"u32",
         U"u64",  U"u128", U"usize", U"String", U"Vec", U"Option", U"Result"},
        U"_",
        true,
        true};
    return desc;
}

// An empty block_open means no block comments; both quotes are multi_line, $ can begin a word, and
// only the all-capitals rule is on.
const LanguageSpec &shell_spec() {
    static const LanguageSpec desc{U"",
                                   U"",
                                   {U"#"},
                                   {{U'"', true, true}, {U'\'', true, true}},
                                   {U"case", U"do", U"done", U"elif", U"else", U"esac", U"export",
                                    U"fi", U"for", U"function", U"if", U"in", U"local", U"readonly",
                                    U"return", U"select", U"then", U"until", U"while"},
                                   {U"true", U"false"},
                                   {},
                                   U"_$",
                                   false,
                                   true};
    return desc;
}

// Quotes are single-line here, so an unclosed string ends with its line and the next line starts
// normal; capitalised words are not types, but all-capital ones are constants.
const LanguageSpec &c_like_spec() {
    static const LanguageSpec desc{
        U"/*",
        U"*/",
        {U"//"},
        {{U'"', false, true}, {U'\'', false, true}},
        {U"auto",     U"break",     U"case",   U"class",    U"const",    U"constexpr",
         U"continue", U"default",   U"delete", U"do",       U"else",     U"enum",
         U"explicit", U"extern",    U"for",    U"friend",   U"goto",     U"if",
         U"inline",   U"namespace", U"new",    U"operator", U"private",  U"protected",
         U"public",   U"register",  U"return", U"sizeof",   U"static",   U"struct",
         U"switch",   U"template",  U"this",   U"throw",    U"try",      U"typedef",
         U"typename", U"union",     U"using",  U"virtual",  U"volatile", U"while"},
        {U"true", U"false", U"NULL", U"nullptr"},
        {U"bool", U"char", U"double", U"float", U"int", U"long", U"short", U"signed", U"unsigned",
         U"void", U"size_t", U"uint8_t", U"uint16_t", U"uint32_t", U"uint64_t"},
        U"_",
        false,
        true};
    return desc;
}

// Both quotes are multi_line, which is how triple-quoted strings span lines; there are no block
// comments.
const LanguageSpec &python_spec() {
    static const LanguageSpec desc{
        U"",
        U"",
        {U"#"},
        {{U'"', true, true}, {U'\'', true, true}},
        {U"and",      U"as",       U"assert", U"async", U"await",  U"break",  U"class",
         U"continue", U"def",      U"del",    U"elif",  U"else",   U"except", U"finally",
         U"for",      U"from",     U"global", U"if",    U"import", U"in",     U"is",
         U"lambda",   U"nonlocal", U"not",    U"or",    U"pass",   U"raise",  U"return",
         U"try",      U"while",    U"with",   U"yield", U"match",  U"case"},
        {U"True", U"False", U"None", U"self", U"cls"},
        {U"bool", U"bytes", U"dict", U"float", U"int", U"list", U"set", U"str", U"tuple"},
        U"_",
        true,
        true};
    return desc;
}

// Only the C-like and Markdown scanners can return a state other than kStateNormal, and plain
// emits no tokens. For c_like, lexer.desc must point at a spec.
std::uint32_t lex(const LineLexer &lexer, std::u32string_view line, std::uint32_t state,
                  std::vector<Token> &tokens) {
    switch (lexer.kind) {
    case LexerKind::c_like:
        return lex_c_like(*lexer.desc, line, state, tokens);
    case LexerKind::markdown:
        return lex_markdown(line, state, tokens);
    case LexerKind::json:
        lex_json(line, tokens);
        return kStateNormal;
    case LexerKind::config:
        lex_config(line, lexer.comment, tokens);
        return kStateNormal;
    case LexerKind::plain:
        break;
    }
    return kStateNormal;
}

// Trailing slashes are trimmed but a lone "/" is kept, so "dir/" looks at "dir". Names are
// compared in ASCII lower case: first a few whole file names, then the text after the last dot.
// "src/index.d.ts" gives "ts" and TypeScript; "settings.json.bak" gives "bak" and Plain Text.
LanguageChoice language_for_path(std::string_view path) {
    const LanguageChoice plain{"Plain Text", {LexerKind::plain, nullptr, U'#'}};
    auto c_like = [](const char *name, const LanguageSpec &desc) {
        return LanguageChoice{name, {LexerKind::c_like, &desc, U'#'}};
    };
    auto config = [](const char *name) {
        return LanguageChoice{name, {LexerKind::config, nullptr, U'#'}};
    };
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/")
        return plain;

    const std::string lower = ascii_lower(name);
    // Whole names must match exactly after lowercasing, so GNUmakefile falls through and, having
    // no dot, is plain text; Makefile-like names use the shell record.
    if (lower == "makefile" || lower == "justfile" || lower == "dockerfile") {
        return c_like("Makefile", shell_spec());
    }
    if (lower == ".npmrc" || lower == ".gitignore" || lower == ".dockerignore" ||
        lower == ".editorconfig") {
        return config("Config");
    }
    const std::size_t dot = lower.rfind('.');
    // No dot, or only a leading one as in .bashrc, means no extension; "name." reaches the table
    // with an empty extension that no row lists.
    if (dot == std::string::npos || dot == 0)
        return plain;
    const std::string ext = lower.substr(dot + 1);
    struct Row {
        std::vector<std::string_view> extensions;
        LanguageChoice choice;
    };
    // Rows are scanned in order and the first matching extension wins; comment stays '#' for every
    // choice, including lexers that never read it.
    const std::array<Row, 11> rows{{
        {{"rs"}, c_like("Rust", rust_spec())},
        {{"ts", "tsx", "js", "jsx", "mjs", "cjs", "mts", "cts"},
         c_like("TypeScript", typescript_spec())},
        {{"py", "pyi"}, c_like("Python", python_spec())},
        {{"go"}, c_like("Go", go_spec())},
        {{"c", "h", "cc", "cpp", "hpp", "cxx", "cs", "java", "kt", "swift"},
         c_like("C-like", c_like_spec())},
        {{"css", "scss", "less"}, c_like("CSS", css_spec())},
        {{"sh", "bash", "zsh", "fish"}, c_like("Shell", shell_spec())},
        {{"md", "mdx", "markdown"}, {"Markdown", {LexerKind::markdown, nullptr, U'#'}}},
        {{"json", "jsonc"}, {"JSON", {LexerKind::json, nullptr, U'#'}}},
        {{"toml", "ini", "cfg", "conf", "properties"}, config("TOML")},
        {{"yaml", "yml"}, config("YAML")},
    }};
    for (const auto &row : rows) {
        for (auto e : row.extensions) {
            if (e == ext)
                return row.choice;
        }
    }
    return plain;
}

} // namespace pendra::edit
