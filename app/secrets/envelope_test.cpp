#include "secrets/base64.hpp"
#include "secrets/envelope.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pendra::secrets {
namespace {

DataKey key_of(std::uint8_t seed) {
    DataKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

constexpr const char* kDecryptError = "decrypt: aead::Error";

TEST(EnvelopeTest, SealedTextsOpenToThemselves) {
    const DataKey key = key_of(1);
    const std::string texts[] = {"", "a", "sk-ant-api03-key", std::string("nul\0inside", 10),
                                 std::string(16 * 1024 * 1024, 'x')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        auto sealed = seal(key, text);
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        EXPECT_EQ(sealed->size(), text.size() + 32);
        EXPECT_TRUE(sealed->starts_with("PDE1"));
        auto opened = open_sealed(key, *sealed);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, text);
    }
}

TEST(EnvelopeTest, EverySealDrawsANewNonce) {
    const DataKey key = key_of(2);
    auto first = seal(key, "same text");
    auto second = seal(key, "same text");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->substr(4, 12), second->substr(4, 12));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*open_sealed(key, *first), "same text");
    EXPECT_EQ(*open_sealed(key, *second), "same text");
}

TEST(EnvelopeTest, PlainDataPassesThroughUnchanged) {
    const DataKey key = key_of(3);
    const std::string plain[] = {"", "a", "PDE1", std::string(15, 'P'), "PDE1 fifteen b.",
                                 std::string(40, 'z'), "{\"history\": []}"};
    for (const auto& data : plain) {
        SCOPED_TRACE(data);
        auto opened = open_sealed(key, data);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, data);
    }
}

TEST(EnvelopeTest, WrongKeyCutOrAlteredEnvelopesFail) {
    const DataKey key = key_of(4);
    auto sealed = seal(key, "the user's AI key");
    ASSERT_TRUE(sealed.ok());
    // Under another key.
    auto other = open_sealed(key_of(5), *sealed);
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(other.error(), kDecryptError);
    // Any byte after the magic changed: nonce, ciphertext or tag.
    for (std::size_t at = 4; at < sealed->size(); ++at) {
        std::string altered = *sealed;
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        auto opened = open_sealed(key, altered);
        ASSERT_FALSE(opened.ok()) << "byte " << at;
        EXPECT_EQ(opened.error(), kDecryptError);
    }
    // Cut anywhere from 16 bytes on (shorter data has no room for a nonce and is plain).
    for (std::size_t length = 16; length < sealed->size(); ++length) {
        auto opened = open_sealed(key, sealed->substr(0, length));
        ASSERT_FALSE(opened.ok()) << "length " << length;
        EXPECT_EQ(opened.error(), kDecryptError);
    }
    // Bytes appended to a whole envelope move the tag, so they fail too.
    EXPECT_FALSE(open_sealed(key, *sealed + "x").ok());
}

TEST(Base64Test, StandardEncodingRoundTripsAndOnlyCanonicalTextDecodes) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"\xFB\xFF", "+/8="}, {std::string(32, '\0'), std::string(43, 'A') + "="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
    for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zg==", "====",
                                 "Zm8=Zm9v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad).has_value());
    }
}

// Envelopes sealed by the interface's WebCrypto code and by this side, with one key: each side
// must open both kinds.
TEST(EnvelopeTest, OpensEnvelopesSealedByTheInterface) {
    std::ifstream in(std::string(PENDRA_SECRETS_TESTDATA) + "/envelopes.json");
    ASSERT_TRUE(in.good());
    auto fixture = nlohmann::json::parse(in);
    auto key_bytes = base64_decode(fixture["key"].get<std::string>());
    ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
    DataKey key{};
    std::copy(key_bytes->begin(), key_bytes->end(), reinterpret_cast<char*>(key.data()));
    int opened_count = 0;
    for (const char* kind : {"webcrypto", "native"}) {
        ASSERT_FALSE(fixture[kind].empty());
        for (const auto& entry : fixture[kind]) {
            std::string plain = entry["plain"];
            SCOPED_TRACE(std::string(kind) + ": " + plain);
            auto envelope = base64_decode(entry["sealed"].get<std::string>());
            ASSERT_TRUE(envelope.has_value());
            auto opened = open_sealed(key, *envelope);
            ASSERT_TRUE(opened.ok()) << opened.error();
            EXPECT_EQ(*opened, plain);
            ++opened_count;
        }
    }
    EXPECT_GE(opened_count, 4);
}

} // namespace
} // namespace pendra::secrets
