/*
 * Checks the excerpt length limit and its UTF-8 safety, os_error_text's wording, and the shape and
 * distinctness of random tokens and UUIDs.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/excerpt.hpp"
#include "core/os_error.hpp"
#include "core/random_token.hpp"

namespace pendra {
namespace {

TEST(Excerpt, QuotesAtMostTwoHundredCharacters) {
    EXPECT_EQ(excerpt("short"), "short");
    EXPECT_EQ(excerpt(std::string(200, 'a')), std::string(200, 'a'));
    // Past 200 characters, the first 200 are kept, followed by a marker and the full byte count:
    // 10 * 1024 * 1024 is 10485760.
    EXPECT_EQ(excerpt(std::string(10 * 1024 * 1024, 'a')),
              std::string(200, 'a') + "\xE2\x80\xA6 (10485760 bytes)");
    // 199 ASCII letters and then a two-byte character: the character is kept whole.
    std::string mixed = std::string(199, 'b') + "\xC3\xA9\xC3\xA9";
    // 199 + 4 bytes is 203; the 200th character is the first two-byte one.
    EXPECT_EQ(excerpt(mixed), std::string(199, 'b') + "\xC3\xA9\xE2\x80\xA6 (203 bytes)");
    // A lone surrogate carried as bytes is quoted as replacement characters.
    EXPECT_EQ(excerpt("a\xED\xA0\x80"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(OsErrorText, DescriptionAndNumber) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

TEST(RandomToken, HexTokensAndUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string token = random_hex_token(16);
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
        std::string id = random_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[at], '-') << id;
        // Index 14 is the first digit of the third group, the version; index 19 opens the fourth
        // group, whose variant bits allow only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
} // namespace pendra
