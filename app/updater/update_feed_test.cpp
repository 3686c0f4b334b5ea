/*
 * Unit tests for the feed functions: placeholder expansion, version precedence through
 * parse_feed_version and compare_versions, release-date formatting and feed parsing, each fed
 * fixed inputs with their expected results.
 */
#include "updater/update_feed.hpp"

#include <gtest/gtest.h>

namespace pendra::updater {
namespace {

TEST(UpdateFeed, Placeholders) {
    RunningProgram program{"0.6.2", "linux", "x86_64", "tarball"};
    EXPECT_EQ(
        expand_placeholders(
            "https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", program),
        "https://u.example/linux/x86_64/0.6.2?b=tarball");
    // Percent escapes in either hex case are expanded, while a name outside the four known
    // placeholders stays as written.
    EXPECT_EQ(expand_placeholders(
                  "https://u.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{unknown}}", program),
              "https://u.example/linux/x86_64/{{unknown}}");
}

TEST(UpdateFeed, VersionOrder) {
    struct Case {
        const char *a;
        const char *b;
        int order;
    };
    // The cases cover numeric rather than lexical order, pre-releases below their releases, and
    // numeric identifiers below alphanumeric ones. They also cover a shorter identifier list below
    // a longer one, a leading "v", and build metadata that leaves the order unchanged.
    const Case cases[] = {
        {"0.6.2", "0.6.2", 0},
        {"0.6.3", "0.6.2", 1},
        {"0.10.0", "0.9.9", 1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-alpha", "1.0.0-1", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"v0.7.0", "0.6.2", 1},
        {"0.6.2+build.5", "0.6.2", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = parse_feed_version(c.a);
        auto b = parse_feed_version(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(compare_versions(*a, *b), c.order);
        // Swapping the arguments must negate the result, so every case also checks that the
        // comparison is antisymmetric.
        EXPECT_EQ(compare_versions(*b, *a), -c.order);
    }
    EXPECT_FALSE(parse_feed_version("seven"));
}

TEST(UpdateFeed, ReleaseDates) {
    EXPECT_EQ(format_release_date("2025-03-01T00:00:00Z"), "2025-03-01 0:00:00.0 +00:00:00");
    EXPECT_EQ(format_release_date("2025-12-24T18:05:09.250+05:30"),
              "2025-12-24 18:05:09.25 +05:30:00");
    EXPECT_EQ(format_release_date("2025-12-24T08:05:09.000-07:00"),
              "2025-12-24 8:05:09.0 -07:00:00");
    // Rejected inputs: empty text, a date without a time, month 13, a time without an offset, and
    // text trailing after the offset.
    for (const char *bad : {"", "2025-03-01", "2025-13-01T00:00:00Z", "2025-03-01T00:00:00",
                            "yesterday", "2025-03-01T00:00:00Zjunk"})
        EXPECT_EQ(format_release_date(bad), std::nullopt) << bad;
}

TEST(UpdateFeed, Documents) {
    auto release =
        parse_feed(R"({"version": "0.7.0", "notes": "Faster.", "pub_date": "2025-03-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://r.example/p.tar.gz", "signature": "sig"}}})",
                   "linux-x86_64");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.7.0");
    EXPECT_EQ(release->notes, "Faster.");
    EXPECT_EQ(release->date, "2025-03-01 0:00:00.0 +00:00:00");
    EXPECT_EQ(release->url, "https://r.example/p.tar.gz");

    auto bare = parse_feed(
        R"({"version": "0.7.0", "platforms": {"linux-x86_64": {"url": "https://r", "signature": "s"}}})",
        "linux-x86_64");
    ASSERT_TRUE(bare);
    // A feed with only a version and platforms still parses, leaving notes and date empty.
    EXPECT_EQ(bare->notes, std::nullopt);
    EXPECT_EQ(bare->date, std::nullopt);

    // Each of these must fail: a JSON array, truncated JSON, no version, no platforms, no entry
    // for linux-x86_64, and a non-string url.
    for (
        const char *bad :
        {"[]", "{", R"({"platforms": {}})", R"({"version": "1.0.0"})",
         R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "u", "signature": "s"}}})",
         R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": 5, "signature": "s"}}})"})
        EXPECT_FALSE(parse_feed(bad, "linux-x86_64")) << bad;
}

} // namespace
} // namespace pendra::updater
