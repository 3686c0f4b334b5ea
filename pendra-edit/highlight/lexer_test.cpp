/*
 * Checks the line lexers and the file-name language choice against example tables. Each lexer case
 * lexes one UTF-8 line from a given start state and compares the exact token list, after run
 * merging, and the returned state. Cases that continue a multi-line construct start from the state
 * the opening case returns, so both sides of the line-to-line handover are covered. A second table
 * checks the display name picked for paths, plus two checks on the lexer itself.
 */
#include "highlight/lexer.hpp"

#include <gtest/gtest.h>

#include "highlight/viewport.hpp"

namespace pendra::edit {
namespace {

// Spec references come from the spec functions, whose addresses word_index recognises, so these
// cases use the hash-table path.
LineLexer c_like(const LanguageSpec &desc) {
    return {LexerKind::c_like, &desc, U'#'};
}
// All three lexers use '#'; only the config lexer reads it, and the config comment case relies on
// it.
const LineLexer kMarkdown{LexerKind::markdown, nullptr, U'#'};
const LineLexer kJson{LexerKind::json, nullptr, U'#'};
const LineLexer kConfig{LexerKind::config, nullptr, U'#'};

// Tokens must equal the expected list exactly, so plain words appear as gaps: "echo a#b" expects
// only the comment at 6.
struct LexCase {
    const char *name;
    LineLexer lexer;
    const char *line; // UTF-8
    std::uint32_t start_state;
    std::vector<Token> tokens;
    std::uint32_t end_state;
};

// Both the end state of an opening line and the start state of its continuation, pairing the Rust
// string and Python docstring cases.
const std::uint32_t kInDoubleQuote = string_state(U'"'); // 2 + 256 × 34
// TypeScript backquotes are multi_line, so an unclosed ` returns this state.
const std::uint32_t kInBackquote = string_state(U'`');

// Expected runs reflect push merging: in "int x = foo (1);" int is a listed type, x leaves a gap,
// foo is a call because ( follows after a space, 1 is a number, and ");" merges into {14, 2,
// kPunctuation}.
TEST(Lexers, ExampleLinesGiveTheirRunsAndEndState) {
    const std::vector<LexCase> cases = {
        // A string is counted in code points: 'ü' is three although it takes four bytes.
        {"typescript string of a two-byte letter",
         c_like(typescript_spec()),
         "const s = 'ü';",
         0,
         {{0, 5, kKeyword}, {8, 1, kOperator}, {10, 3, kString}, {13, 1, kPunctuation}},
         0},
        {"c-like call with a space before the parenthesis",
         c_like(c_like_spec()),
         "int x = foo (1);",
         0,
         {{0, 3, kType},
          {6, 1, kOperator},
          {8, 3, kCall},
          {12, 1, kPunctuation},
          {13, 1, kNumber},
          {14, 2, kPunctuation}},
         0},
        {"rust lifetime is no string", c_like(rust_spec()), "'a", 0, {{0, 1, kPunctuation}}, 0},
        {"rust char is no string",
         c_like(rust_spec()),
         "'x'",
         0,
         {{0, 1, kPunctuation}, {2, 1, kPunctuation}},
         0},
        {"rust open string continues",
         c_like(rust_spec()),
         "let s = \"abc",
         0,
         {{0, 3, kKeyword}, {6, 1, kOperator}, {8, 4, kString}},
         kInDoubleQuote},
        {"rust string closes on the next line",
         c_like(rust_spec()),
         "def\";",
         kInDoubleQuote,
         {{0, 4, kString}, {4, 1, kPunctuation}},
         0},
        {"c-like open string ends with its line",
         c_like(c_like_spec()),
         "s = \"abc",
         0,
         {{2, 1, kOperator}, {4, 4, kString}},
         0},
        {"python docstring opens",
         c_like(python_spec()),
         "\"\"\"doc",
         0,
         {{0, 6, kString}},
         kInDoubleQuote},
        {"python docstring closes",
         c_like(python_spec()),
         "end\"\"\"",
         kInDoubleQuote,
         {{0, 6, kString}},
         0},
        {"typescript template spans lines",
         c_like(typescript_spec()),
         "`a ${b}",
         0,
         {{0, 7, kString}},
         kInBackquote},
        {"typescript template closes",
         c_like(typescript_spec()),
         "c`;",
         kInBackquote,
         {{0, 2, kString}, {2, 1, kPunctuation}},
         0},
        {"css at-rule is one word, not the keyword",
         c_like(css_spec()),
         "@media screen",
         0,
         {{7, 6, kKeyword}},
         0},
        {"css vendor word", c_like(css_spec()), "-webkit-box", 0, {}, 0},
        {"css double slash is an operator",
         c_like(css_spec()),
         "a // b",
         0,
         {{2, 2, kOperator}},
         0},
        {"shell variable is a constant", c_like(shell_spec()), "$HOME", 0, {{0, 5, kConstant}}, 0},
        {"shell comment inside a word", c_like(shell_spec()), "echo a#b", 0, {{6, 2, kComment}}, 0},
        {"c-like single capital is plain", c_like(c_like_spec()), "X", 0, {}, 0},
        {"c-like two capitals are a constant",
         c_like(c_like_spec()),
         "XY",
         0,
         {{0, 2, kConstant}},
         0},
        {"go closed block comment", c_like(go_spec()), "/* a */ b", 0, {{0, 7, kComment}}, 0},
        {"go open block comment", c_like(go_spec()), "/* a", 0, {{0, 4, kComment}}, 1},
        {"slash star slash does not close", c_like(go_spec()), "/*/", 0, {{0, 3, kComment}}, 1},
        {"inside a block comment", c_like(c_like_spec()), "still", 1, {{0, 5, kComment}}, 1},
        {"empty line inside a block comment", c_like(c_like_spec()), "", 1, {}, 1},
        {"block comment closes", c_like(c_like_spec()), "end */ x", 1, {{0, 6, kComment}}, 0},
        {"numbers",
         c_like(c_like_spec()),
         "0x1F 1e-5",
         0,
         {{0, 4, kNumber}, {5, 2, kNumber}, {7, 1, kOperator}, {8, 1, kNumber}},
         0},
        {"merged operators", c_like(typescript_spec()), "a === b", 0, {{2, 3, kOperator}}, 0},
        {"capitalised type", c_like(typescript_spec()), "Foo", 0, {{0, 3, kType}}, 0},
        {"json key and value",
         kJson,
         "{\"a\": 1}",
         0,
         {{0, 1, kPunctuation},
          {1, 3, kType},
          {4, 1, kPunctuation},
          {6, 1, kNumber},
          {7, 1, kPunctuation}},
         0},
        {"json key with space before the colon",
         kJson,
         "\"x\" :",
         0,
         {{0, 3, kType}, {4, 1, kPunctuation}},
         0},
        {"json strings in a list",
         kJson,
         "[\"a\", \"b\"]",
         0,
         {{0, 1, kPunctuation},
          {1, 3, kString},
          {4, 1, kPunctuation},
          {6, 3, kString},
          {9, 1, kPunctuation}},
         0},
        {"json bare words",
         kJson,
         "true nope -1.5e3",
         0,
         {{0, 4, kConstant}, {5, 4, kConstant}, {10, 6, kNumber}},
         0},
        {"config key, separator, string, no trailing comment",
         kConfig,
         "  name = \"x\" # c",
         0,
         {{2, 5, kKeyword}, {7, 1, kOperator}, {9, 3, kString}},
         0},
        {"config section", kConfig, "[section]", 0, {{0, 9, kType}}, 0},
        {"config line without separator", kConfig, "plain words", 0, {}, 0},
        {"config comment line", kConfig, "# comment", 0, {{0, 9, kComment}}, 0},
        {"config number inside a word",
         kConfig,
         "a=abc123",
         0,
         {{0, 1, kKeyword}, {1, 1, kOperator}, {5, 3, kNumber}},
         0},
        {"markdown heading", kMarkdown, "# Title", 0, {{0, 7, kHeading}}, 0},
        {"markdown list item with strong text",
         kMarkdown,
         "- item **b**",
         0,
         {{0, 1, kPunctuation}, {7, 5, kHeading}},
         0},
        {"markdown link", kMarkdown, "[text](url)", 0, {{0, 6, kCall}, {6, 5, kString}}, 0},
        {"markdown unclosed code", kMarkdown, "a `code", 0, {{2, 5, kString}}, 0},
        {"markdown quote", kMarkdown, "> said", 0, {{0, 6, kComment}}, 0},
        {"markdown fence opens", kMarkdown, "```js", 0, {{0, 5, kPunctuation}}, kStateFence},
        {"markdown code line", kMarkdown, "x = 1", kStateFence, {{0, 5, kString}}, kStateFence},
        {"markdown empty code line", kMarkdown, "", kStateFence, {}, kStateFence},
        {"markdown fence closes", kMarkdown, "~~~", kStateFence, {{0, 3, kPunctuation}}, 0},
        {"plain", {LexerKind::plain, nullptr, U'#'}, "int x = 1;", 0, {}, 0},
    };
    // Every case starts from an empty vector, because lex appends to it.
    for (const auto &c : cases) {
        // All cases share one test, so the trace tags each failure with its case name.
        SCOPED_TRACE(c.name);
        std::u32string line;
        // lex takes code points, so the UTF-8 example text is converted into line first; expected
        // offsets count code points.
        decode_utf8(c.line, line);
        std::vector<Token> tokens;
        const std::uint32_t end = lex(c.lexer, line, c.start_state, tokens);
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(end, c.end_state);
    }
}

// "dir/GNUmakefile" shows that whole names must match exactly, ".bashrc" that a leading dot is no
// extension, "index.d.ts" that only the last dot counts, and "dir/" that trailing slashes are
// trimmed.
TEST(Lexers, LanguageIsChosenByFileName) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"Makefile", "Makefile"},
        {"dir/GNUmakefile", "Plain Text"},
        {"Dockerfile", "Makefile"},
        {"a/.GitIgnore", "Config"},
        {".bashrc", "Plain Text"},
        {".env", "Plain Text"},
        {"README.MD", "Markdown"},
        {"src/index.d.ts", "TypeScript"},
        {"settings.json.bak", "Plain Text"},
        {"name.", "Plain Text"},
        {"lib.rs", "Rust"},
        {"x.pyi", "Python"},
        {"main.go", "Go"},
        {"A.Java", "C-like"},
        {"s.scss", "CSS"},
        {"run.fish", "Shell"},
        {"p.jsonc", "JSON"},
        {"c.properties", "TOML"},
        {"k.yml", "YAML"},
        {"dir/..", "Plain Text"},
        {"dir/", "Plain Text"},
    };
    for (const auto &[path, name] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(language_for_path(path).name, name);
    }
    // Display names cannot show which record backs a lexer, so this checks by address that
    // Makefile uses the shell record.
    EXPECT_EQ(language_for_path("Makefile").lexer.desc, &shell_spec());
    // .npmrc has no extension row, so its config lexer must come from the whole-name list.
    EXPECT_EQ(language_for_path(".npmrc").lexer.kind, LexerKind::config);
}

} // namespace
} // namespace pendra::edit
