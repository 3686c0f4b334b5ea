/*
 * Checks an AssetTable built from brotli-compressed entries. serve maps each request to a stored
 * path, a content type and the decompressed body, falling back to the page at /index.html. read
 * returns one entry's bytes and reports a damaged stream or an unknown path as an error. Entries
 * are made by compressing plain text or a generated byte pattern, so each expected body can be
 * compared byte for byte.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

namespace pendra::assets {
namespace {

// Copies the characters of text as bytes, so expected bodies compare directly against the
// decompressed vectors.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Fixture {
    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<AssetEntry> entries;
    Fixture(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
        // Reserving first keeps stored from reallocating inside the loop, so each element already
        // handed to entries keeps its address while later files are added.
        stored.reserve(files.size());
        for (const auto& [path, text] : files) {
            stored.push_back(*brotli_compress(bytes_of(text)));
            entries.push_back({path, stored.back()});
        }
    }
};

TEST(Assets, ServeFollowsTheFallbackChain) {
    Fixture fixture{{"/index.html", "<page>"},
                    {"/assets/index-AbCd_-12.js", "js"},
                    {"/assets/index-XyZ12345.css", "css"},
                    {"/docs.html", "docs"},
                    {"/guide/index.html", "guide"}};
    AssetTable table(fixture.entries);
    struct Case {
        std::string_view request, path, type, body;
    };
    // A request without a leading slash gets one, and an extensionless path tries the same path
    // with .html and then /index.html under it. The missing script and /Index.html both receive
    // the page.
    const Case cases[] = {
        {"/", "/index.html", "text/html", "<page>"},
        {"", "/index.html", "text/html", "<page>"},
        {"/assets/index-AbCd_-12.js", "/assets/index-AbCd_-12.js", "text/javascript", "js"},
        {"assets/index-XyZ12345.css", "/assets/index-XyZ12345.css", "text/css", "css"},
        {"/docs", "/docs.html", "text/html", "docs"},
        {"/guide", "/guide/index.html", "text/html", "guide"},
        // A script that is not there yields the page, as HTML.
        {"/assets/missing.js", "/index.html", "text/html", "<page>"},
        {"/Index.html", "/index.html", "text/html", "<page>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = table.serve(c.request);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->path, c.path);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->body, bytes_of(c.body));
    }
}

TEST(Assets, BinaryFilesRoundTripAndDamageIsReported) {
    // The font is 70000 bytes of i * 7919 mod 251. Byte 1 is 7919 mod 251 = 138, so the stream
    // covers many values instead of one repeated byte.
    std::vector<std::uint8_t> font(70000);
    for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    auto stored = *brotli_compress(font);
    // Keeps only the first half of the compressed stream, which the read must report as damaged or
    // incomplete.
    std::vector<std::uint8_t> damaged(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
    std::vector<AssetEntry> entries{{"/index.html", stored}, {"/f.woff2", stored}, {"/bad.js", damaged}};
    AssetTable table(entries);
    EXPECT_EQ(*table.read("/f.woff2"), font);
    EXPECT_EQ(content_type_for("/f.woff2"), "font/woff2");
    auto bad = table.read("/bad.js");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "read asset /bad.js: brotli: the stored stream is damaged or incomplete");
    EXPECT_FALSE(table.read("/nope"));
}

TEST(Assets, TableWithoutPageIsAnError) {
    std::vector<AssetEntry> none;
    AssetTable table(none);
    EXPECT_FALSE(table.serve("/"));
}

} // namespace
} // namespace pendra::assets
