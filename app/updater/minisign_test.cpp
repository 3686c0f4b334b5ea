/*
 * Tests the minisign parsers and verify with keys and signatures made by testing::SigningKey.
 * KeyForms and Verification first check each accepted input form, then malformed input;
 * BuiltInKeyParses checks that the key in the built-in configuration can be read.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "updater/test_release.hpp"

namespace pendra::updater {
namespace {

// A view over the string's bytes; the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

TEST(Minisign, KeyForms) {
    auto signer = testing::SigningKey::make();
    // The third form drops the comment line, leaving only the key line and its line break, which
    // trim removes.
    for (const std::string &form :
         {signer.public_text(), signer.public_base64(),
          signer.public_text().substr(signer.public_text().find('\n') + 1)}) {
        auto key = parse_public_key(form);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->key, signer.public_key);
        EXPECT_EQ(key->key_id, signer.key_id);
    }
    EXPECT_FALSE(parse_public_key(""));
    // A comment line with nothing after it leaves a single line, which fails as having no key
    // line.
    EXPECT_FALSE(parse_public_key("untrusted comment: x\n"));
    EXPECT_FALSE(parse_public_key("not base64 at all!"));
}

TEST(Minisign, BuiltInKeyParses) {
    // The key carried by the built-in configuration.
    auto key = parse_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjAxNkZEMDc2OU"
                                "RGNjc0OQpSV1JKWjk5cEIvMFc4"
                                "QytCZ3JTT0tjQWw3a2FxK1lBS0V1NGRRMnN6bUhBKzNBUHBBNHRad3FNNgo=");
    EXPECT_TRUE(key) << key.error();
}

TEST(Minisign, Verification) {
    auto signer = testing::SigningKey::make();
    auto stranger = testing::SigningKey::make();
    const std::string archive = "release archive bytes";
    auto key = *parse_public_key(signer.public_text());
    // The trusted comment is signed along with the file; its timestamp is edited below.
    std::string good = signer.sign(archive, "timestamp:1700000000\tfile:pendra.tar.gz");

    struct Case {
        const char *name;
        std::string signature;
        std::string data;
        PublicKey key;
        std::string error; // empty: verifies
    };
    std::string altered_comment = good;
    // The replacement has the same 20-character length, so only the comment's content changes and
    // the signature line stays intact.
    altered_comment.replace(altered_comment.find("timestamp:1700000000"), 20,
                            "timestamp:1800000000");
    const Case cases[] = {
        {"good", good, archive, key, ""},
        {"good, carried as base64", testing::base64(good), archive, key, ""},
        {"wrong key", good, archive, *parse_public_key(stranger.public_text()),
         "signature made with another key"},
        {"altered archive", good, archive + "!", key, "signature does not match the file"},
        {"altered trusted comment", altered_comment, archive, key, "trusted comment was altered"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto signature = parse_signature(c.signature);
        ASSERT_TRUE(signature) << signature.error();
        auto verified = verify(c.key, *signature, bytes_of(c.data));
        if (c.error.empty())
            EXPECT_TRUE(verified) << verified.error();
        else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.error);
        }
    }
    // A stranger's key with our key id still fails on the signature itself.
    PublicKey forged = *parse_public_key(stranger.public_text());
    forged.key_id = key.key_id;
    // The forged key passes the key id check and then fails on the file signature, because its key
    // bytes differ.
    EXPECT_FALSE(verify(forged, *parse_signature(good), bytes_of(archive)));
    // "AAAA" decodes to 3 bytes, not the 74 a signature line needs.
    EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"));
    EXPECT_FALSE(parse_signature(""));
}

} // namespace
} // namespace pendra::updater
