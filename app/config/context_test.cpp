/*
 * Checks that the context built from the generated values agrees with the configuration document
 * stored in the executable and with the file on disk. Also checks that parse_semver accepts and
 * rejects the expected forms.
 */
#include "config/context.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace pendra::config {
namespace {

TEST(Config, ContextMatchesTheDocument) {
    std::ifstream in(PENDRA_CONFIG_DOCUMENT);
    std::stringstream text;
    text << in.rdbuf();
    // Compared with the file named by PENDRA_CONFIG_DOCUMENT, so the embedded text and that file
    // must match byte for byte.
    EXPECT_EQ(config_document(), text.str()); // stored verbatim

    auto document = nlohmann::ordered_json::parse(config_document());
    auto context = build_context(nullptr);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->package.name, "pendra");
    EXPECT_EQ(context->package.version_text, "0.6.2");
    EXPECT_EQ(context->package.version.minor, 6u);
    EXPECT_EQ(context->identifier, "com.pendra.app");
    EXPECT_EQ(document["productName"], context->package.name);
    EXPECT_EQ(document["identifier"], context->identifier);
    // Both sides are parsed again as unordered json, so the plugins' contents are compared but
    // their key order is not.
    EXPECT_EQ(nlohmann::json::parse(document["plugins"].dump()), nlohmann::json::parse(context->plugins.dump()));

    ASSERT_EQ(context->windows.size(), 1u);
    const auto& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.width, 960);
    EXPECT_EQ(main.height, 640);
    EXPECT_TRUE(main.resizable);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_TRUE(main.hidden_title);
    EXPECT_TRUE(main.transparent);
    EXPECT_FALSE(context->csp);
    // 4096 is 32 x 32 pixels of four bytes each.
    EXPECT_EQ(context->default_icon.size(), 4096u);
}

TEST(Config, UpdaterSettings) {
    auto updater = nlohmann::ordered_json::parse(config_document())["plugins"]["updater"];
    auto key = updater["pubkey"].get<std::string>();
    EXPECT_EQ(key.size(), 152u);
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    auto endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("latest.json"));
}

TEST(Config, SemanticVersions) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Each rejected case has one cause: too few parts, a leading zero, too many parts, a
    // non-digit, an empty pre-release and an empty text.
    const Case cases[] = {{"0.6.2", true},   {"1.2.3-beta.1+sha.5", true}, {"1.2", false},
                          {"01.2.3", false}, {"1.2.3.4", false},           {"1.2.x", false},
                          {"1.2.3-", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semver(c.text).ok(), c.ok);
    }
    EXPECT_EQ(parse_semver("1.2").error(), "invalid version `1.2`: not a semantic version");
}

} // namespace
} // namespace pendra::config
