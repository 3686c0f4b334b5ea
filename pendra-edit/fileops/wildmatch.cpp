/*
 * Matches a glob against a path by recursion. match_from walks pattern and text in step, and at a
 * star retries the rest of the pattern at each later text position. Besides match and no_match it
 * reports two more outcomes. abort_all means the text ran out, which no later position can help.
 * abort_to_starstar means a single star would have to cross "/", which only an enclosing "**" may
 * keep retrying. bracket evaluates "[...]" sets and class_matches the "[:name:]" classes.
 * wildmatch counts only Outcome::match as a hit.
 */
#include "fileops/wildmatch.hpp"

#include <cctype>

namespace pendra::edit {
namespace {

enum class Outcome { match, no_match, abort_all, abort_to_starstar };

// Unknown class names match nothing. c is an unsigned char, so the <cctype> calls are defined for
// bytes above 0x7F.
bool class_matches(std::string_view name, unsigned char c) {
    if (name == "alnum")
        return std::isalnum(c);
    if (name == "alpha")
        return std::isalpha(c);
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return std::iscntrl(c);
    if (name == "digit")
        return std::isdigit(c);
    if (name == "graph")
        return std::isgraph(c);
    if (name == "lower")
        return std::islower(c);
    if (name == "print")
        return std::isprint(c);
    if (name == "punct")
        return std::ispunct(c);
    if (name == "space")
        return std::isspace(c);
    if (name == "upper")
        return std::isupper(c);
    if (name == "xdigit")
        return std::isxdigit(c);
    return false;
}

// Matches the bracket expression starting after "[" at p; moves p past its "]". Returns
// whether c is in the set, or nothing when the expression is malformed (no closing "]").
int bracket(std::string_view pattern, std::size_t &p, unsigned char c) {
    // Returns 1 when c is in the set, 0 when it is not, and -1 for a malformed expression.
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    bool matched = false;
    unsigned char previous = 0;
    // A "]" in first place (after any "!" or "^") is a member, not the end, so "[]]" matches "]".
    bool first = true;
    while (true) {
        if (p >= pattern.size())
            return -1;
        unsigned char pc = static_cast<unsigned char>(pattern[p]);
        if (pc == ']' && !first)
            break;
        first = false;
        if (pc == '\\') {
            if (++p >= pattern.size())
                return -1;
            pc = static_cast<unsigned char>(pattern[p]);
            if (pc == c)
                matched = true;
        } else if (pc == '-' && previous && p + 1 < pattern.size() && pattern[p + 1] != ']') {
            unsigned char high = static_cast<unsigned char>(pattern[++p]);
            if (high == '\\') {
                if (++p >= pattern.size())
                    return -1;
                high = static_cast<unsigned char>(pattern[p]);
            }
            if (c >= previous && c <= high)
                matched = true;
            pc = 0;
        } else if (pc == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
            auto end = pattern.find(":]", p + 2);
            // Without a closing ":]" the "[" is an ordinary member.
            if (end == std::string_view::npos) {
                if (c == '[')
                    matched = true;
            } else {
                std::string_view name = pattern.substr(p + 2, end - p - 2);
                if (class_matches(name, c))
                    matched = true;
                p = end + 1;
                pc = 0;
            }
        } else if (pc == c) {
            matched = true;
        }
        previous = pc;
        ++p;
    }
    ++p; // past "]"
    return matched != negated ? 1 : 0;
}

Outcome match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    for (; p < pattern.size(); ++p, ++t) {
        char pc = pattern[p];
        if (t >= text.size() && pc != '*')
            return Outcome::abort_all;
        char tc = t < text.size() ? text[t] : '\0';
        switch (pc) {
        case '\\':
            if (++p >= pattern.size())
                return Outcome::no_match;
            if (tc != pattern[p])
                return Outcome::no_match;
            break;
        case '?':
            if (tc == '/')
                return Outcome::no_match;
            break;
        case '*': {
            bool match_slash = false;
            // A run of stars counts as "**" only when it forms a whole component. "a**b" acts as a
            // single star, so it cannot match "a/b".
            if (p + 1 < pattern.size() && pattern[p + 1] == '*') {
                std::size_t first = p;
                while (p + 1 < pattern.size() && pattern[p + 1] == '*')
                    ++p;
                bool starts_component = first == 0 || pattern[first - 1] == '/';
                bool ends_component = p + 1 >= pattern.size() || pattern[p + 1] == '/';
                if (starts_component && ends_component) {
                    // "**/" may also stand for no folder at all.
                    if (p + 1 < pattern.size() && pattern[p + 1] == '/' &&
                        match_from(pattern, p + 2, text, t) == Outcome::match)
                        return Outcome::match;
                    match_slash = true;
                }
            }
            ++p; // the pattern character after the stars
            if (p >= pattern.size()) {
                // A trailing star matches the rest, unless that rest crosses a folder.
                if (!match_slash && text.find('/', t) != std::string_view::npos)
                    return Outcome::abort_to_starstar;
                return Outcome::match;
            }
            // A single star before "/" cannot cross a folder, so the text jumps straight to its
            // next "/".
            if (!match_slash && pattern[p] == '/') {
                auto slash = text.find('/', t);
                if (slash == std::string_view::npos)
                    return Outcome::abort_all;
                t = slash;
                break; // the loop matches the "/" with the "/"
            }
            for (;; ++t) {
                if (t >= text.size())
                    return Outcome::abort_all;
                Outcome inner = match_from(pattern, p, text, t);
                // match and abort_all end the search. abort_to_starstar ends it too unless this
                // star is "**", which goes on to later positions. A single star that fails at a
                // "/" in the text cannot stretch past it.
                if (inner != Outcome::no_match) {
                    if (!match_slash || inner != Outcome::abort_to_starstar)
                        return inner;
                } else if (!match_slash && text[t] == '/') {
                    return Outcome::abort_to_starstar;
                }
            }
        }
        case '[': {
            if (tc == '/')
                return Outcome::no_match;
            std::size_t at = p + 1;
            int in = bracket(pattern, at, static_cast<unsigned char>(tc));
            // A malformed set fails the whole match, so "[a-" never matches "a". Otherwise p is
            // set so that the loop's ++p lands just past the "]".
            if (in < 0)
                return Outcome::abort_all;
            if (in == 0)
                return Outcome::no_match;
            p = at - 1;
            break;
        }
        default:
            if (tc != pc)
                return Outcome::no_match;
            break;
        }
    }
    // The pattern is used up, and only a fully consumed text matches, so "ab" does not match
    // "abc".
    return t >= text.size() ? Outcome::match : Outcome::no_match;
}

} // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
    return match_from(pattern, 0, text, 0) == Outcome::match;
}

} // namespace pendra::edit
