/*
 * Table tests: wildmatch is checked against pattern and text pairs that follow git's glob rules.
 * Then one IgnoreFile built from a small rule text is checked for its verdict on each path.
 */
#include "fileops/wildmatch.hpp"

#include <gtest/gtest.h>

#include "fileops/ignore_rules.hpp"

namespace pendra::edit {
namespace {

TEST(Wildmatch, GitGlobRules) {
    struct Case {
        const char *pattern;
        const char *text;
        bool match;
    };
    const Case cases[] = {
        {"*.log", "a.log", true},
        {"*.log", "dir/a.log", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"a**b", "axxb", true},
        {"a**b", "a/b", false},
        {"[abc]x", "bx", true},
        {"[!abc]x", "bx", false},
        {"[^abc]x", "dx", true},
        {"[a-c]", "b", true},
        {"[]]", "]", true},
        {"[[:digit:]]z", "7z", true},
        {"[[:upper:]]", "a", false},
        {"\\#x", "#x", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"doc/*.txt", "doc/a.txt", true},
        {"doc/*.txt", "doc/x/a.txt", false},
        {"*", "a/b", false},
        {"[a-", "a", false},
        {"ab", "abc", false},
        {"abc", "ab", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(wildmatch(c.pattern, c.text), c.match);
    }
}

TEST(IgnoreRules, LinesAndPrecedenceWithinAFile) {
    IgnoreFile file("/repo",
                    "# comment\n*.log\n!keep.log\nbuild/\n/top\ntrail\\ \nspaces   \n\\!bang\n");
    struct Case {
        const char *path;
        bool folder;
        Verdict verdict;
    };
    const Case cases[] = {
        {"/repo/a.log", false, Verdict::ignored},   {"/repo/x/keep.log", false, Verdict::included},
        {"/repo/build", true, Verdict::ignored},    {"/repo/build", false, Verdict::none},
        {"/repo/top", false, Verdict::ignored},     {"/repo/x/top", false, Verdict::none},
        {"/repo/trail ", false, Verdict::ignored},  {"/repo/spaces", false, Verdict::ignored},
        {"/repo/!bang", false, Verdict::ignored},   {"/repo/# comment", false, Verdict::none},
        {"/elsewhere/a.log", false, Verdict::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file.check(c.path, c.folder), c.verdict);
    }
}

} // namespace
} // namespace pendra::edit
