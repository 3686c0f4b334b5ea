// Line lexers: each turns one line (code points, without its break) and the state the line
// starts in into tokens and the state the next line starts in. Five lexers exist: a C-like
// scanner driven by one of seven language records, Markdown, JSON, key = value configuration
// files and plain text. The language of a file is chosen from its name alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::edit {

// What a stretch of a line is; the editor pane maps each kind to a colour.
enum TokenKind : std::uint8_t {
    kPlain = 0, // never sent
    kKeyword = 1,
    kString = 2,
    kNumber = 3,
    kComment = 4,
    kType = 5,
    kCall = 6,
    kPunctuation = 7,
    kConstant = 8,
    kOperator = 9,
    kHeading = 10,
};

// Line states carried from one line to the next.
inline constexpr std::uint32_t kStateNormal = 0;
inline constexpr std::uint32_t kStateBlockComment = 1;
inline constexpr std::uint32_t kStateFence = 3;
// Inside a multi-line string opened by quote q: low byte 2, the quote in the upper 24 bits.
inline constexpr std::uint32_t string_state(char32_t quote) {
    return 2u + 256u * static_cast<std::uint32_t>(quote);
}

struct Token {
    std::uint32_t start = 0; // code points from the start of the line
    std::uint32_t len = 0;
    std::uint8_t kind = kPlain;
    bool operator==(const Token &) const = default;
};

struct QuoteRule {
    char32_t quote;
    bool multi_line;
    bool escapes;
};

struct LanguageSpec {
    std::u32string_view block_open; // empty: no block comment
    std::u32string_view block_close;
    std::vector<std::u32string_view> line_comments;
    std::vector<QuoteRule> quotes;
    std::vector<std::u32string_view> keywords;
    std::vector<std::u32string_view> constants;
    std::vector<std::u32string_view> types;
    std::u32string_view ident_extra;
    bool capitalized_types = false;
    bool upper_constants = false;
};

enum class LexerKind { c_like, markdown, json, config, plain };

// A lexer holds only fixed configuration, so one serves every line of its document.
struct LineLexer {
    LexerKind kind = LexerKind::plain;
    const LanguageSpec *desc = nullptr; // c_like only
    char32_t comment = U'#';            // config only
};

// Lexes one line from its start state; appends to `tokens` (which the caller emptied) and
// returns the state the next line starts in.
std::uint32_t lex(const LineLexer &lexer, std::u32string_view line, std::uint32_t state,
                  std::vector<Token> &tokens);

struct LanguageChoice {
    std::string name; // display name, "Plain Text" when nothing matched
    LineLexer lexer;
};

// Chooses by the path's last component: a few whole names, then the extension.
LanguageChoice language_for_path(std::string_view path);

// The seven records of the C-like lexer.
const LanguageSpec &typescript_spec();
const LanguageSpec &go_spec();
const LanguageSpec &css_spec();
const LanguageSpec &rust_spec();
const LanguageSpec &shell_spec();
const LanguageSpec &c_like_spec();
const LanguageSpec &python_spec();

} // namespace pendra::edit
