/*
 * Table tests for the UTF-8 module: lossy decoding, whole-input validation and character-bounded
 * prefixes, each case named so that a failure points at it.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace pendra::utf8 {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    const std::string r(kReplacementBytes);
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Counts of U+FFFD follow decode: C0 is never a lead, so C0 80 gives two; E0 needs A0..BF next
    // and ED needs 80..9F, so E0 80 80 and ED A0 80 fail at the second byte and give three; F4
    // allows only 80..8F next, so F4 90 80 80 gives four.
    const Case cases[] = {
        {"well-formed text of every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation bytes, one each",
         "\x82\xAC"
         "x",
         r + r + "x"},
        {"truncated three-byte sequence is one",
         "\xE2\x82"
         "x",
         r + "x"},
        {"truncated at the end", "x\xF0\x9F\x98", "x" + r},
        {"overlong form", "\xC0\x80", r + r},
        {"overlong three-byte form", "\xE0\x80\x80", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"bytes never in UTF-8", "\xFE\xFF", r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_lossy(c.bytes), c.text);
    }
}

TEST(Utf8, Validation) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The lone C3 and the final E2 82 are cut sequences; the Latin-1 case's E9 is read as a
    // three-byte lead with nothing after it.
    const Case cases[] = {
        {"ascii", "{\"a\": 1}", true},
        {"empty", "", true},
        {"two, three and four byte forms", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "\x80", false},
        {"lone lead byte", "\xC3", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte form", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "ok \xE2\x82", false},
        {"latin-1 byte", "caf\xE9", false},
        {"byte never in UTF-8", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid(c.bytes), c.valid);
    }
}

TEST(Utf8, PrefixNeverCutsACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string prefix;
    };
    // With max 2 the count reaches 2 after "ab", so the four-byte character is left out; each FF
    // is its own step, so two of them fill the limit.
    const Case cases[] = {
        {"short text whole", "abc", 5, "abc"},
        {"ascii cut", "abcdef", 3, "abc"},
        {"multi-byte characters counted once", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a four-byte character is kept whole or left out", "ab\xF0\x9F\x98\x80", 2, "ab"},
        {"ill-formed bytes count one each", "\xFF\xFFx", 2, "\xFF\xFF"},
        {"zero", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prefix(c.text, c.max), c.prefix);
    }
}

} // namespace
} // namespace pendra::utf8
