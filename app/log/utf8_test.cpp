/*
 * Checks decode_lossy on well-formed text and on each kind of ill-formed input, with the expected
 * text built from the replacement character's bytes.
 */
#include "log/utf8.hpp"

#include <gtest/gtest.h>

namespace pendra::app_log::utf8 {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    // r is the three-byte encoding of U+FFFD, so each expected result counts its replacements as
    // repeated r's.
    const std::string r(kReplacementBytes);
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Each case states how many replacements its input yields: a truncated multi-byte sequence
    // counts as one maximal subpart, while bytes that can never begin a valid sequence are
    // replaced one each.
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

} // namespace
} // namespace pendra::app_log::utf8
