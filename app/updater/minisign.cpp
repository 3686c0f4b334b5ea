/*
 * Parses minisign public keys and signatures from text and checks a signature against data with
 * libsodium. Both parsers pass their input through unwrap, which accepts the file text or its
 * base64. They then split it with lines_of and decode the base64 lines with decode_base64. verify
 * takes the results of both parsers and runs three checks in order, so the first one that fails
 * names the error. libsodium is started once, by whichever of decode_base64 or verify runs first.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pendra::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Example: a key line decodes to 42 bytes, whose first two are "Ed".
constexpr std::size_t kKeyBytes = 2 + 8 + 32;       // algorithm, key id, Ed25519 key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64; // algorithm, key id, signature

// A function-local static, so sodium_init runs once even with concurrent callers and its result is
// kept. A return of 1 means it was already started, which still counts as ready.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Example: "a\r\n\nb\n" gives "a", "" and "b"; a final newline adds no empty line because the loop
// stops once text is empty.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of text, so a text shorter than prefix compares unequal instead of
    // failing.
    return text.substr(0, prefix.size()) == prefix;
}

// A text that is the base64 of a minisign file is decoded first; anything else is taken as is.
std::string unwrap(std::string_view text) {
    std::string_view trimmed = trim(text);
    // Text that already begins like a minisign file is used as it is and never fed to the base64
    // decoder.
    if (starts_with(trimmed, kUntrusted))
        return std::string(trimmed);
    auto decoded = decode_base64(trimmed);
    if (decoded && starts_with(*decoded, kUntrusted))
        return std::move(decoded).value();
    // When neither form matches, the trimmed text is returned; parse_public_key reads it as a bare
    // key line, while parse_signature rejects it.
    return std::string(trimmed);
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready())
        return make_error("base64: the crypto library did not start");
    // Every 4 base64 characters decode to at most 3 bytes, and the extra 3 cover a length that is
    // not a multiple of 4; for example, 56 characters leave room for 45 bytes.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char *end = nullptr;
    // No characters are ignored, so a line break or space fails. end must reach the end of the
    // text, so decoding that stops early is refused as well.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return make_error("not valid base64");
    }
    out.resize(length);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string unwrapped = unwrap(text);
    if (trim(unwrapped).empty())
        return make_error("the public key is empty");
    std::string_view key_line;
    auto lines = lines_of(unwrapped);
    // unwrap returns text starting with the comment whenever the file form, plain or base64, was
    // given.
    if (starts_with(unwrapped, kUntrusted)) {
        if (lines.size() < 2)
            return make_error("the public key has no key line");
        key_line = trim(lines[1]);
    } else {
        key_line = trim(unwrapped);
    }
    auto raw = decode_base64(key_line);
    if (!raw)
        return make_error("the public key is not a minisign key: " + raw.error());
    // 2 algorithm bytes, 8 key id bytes and 32 key bytes; only "Ed" keys are accepted.
    if (raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0)
        return make_error("the public key is not a minisign Ed25519 key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    std::string unwrapped = unwrap(text);
    auto lines = lines_of(unwrapped);
    if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return make_error("the signature is not a minisign signature");
    auto raw = decode_base64(trim(lines[1]));
    if (!raw || raw->size() != kSignatureBytes)
        return make_error("the signature line is malformed");
    Signature signature;
    // "ED" means the signature covers the BLAKE2b-512 hash of the data, and "Ed" means it covers
    // the data itself.
    if (raw->compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0)
        signature.prehashed = false;
    else
        return make_error("the signature uses an unknown algorithm");
    std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
    std::memcpy(signature.signature.data(), raw->data() + 10, 64);
    // This is not trimmed, so spaces at its end stay part of the text the global signature covers.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(trim(lines[3]));
    if (!global || global->size() != 64)
        return make_error("the global signature is malformed");
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

Result<void> verify(const PublicKey &key, const Signature &signature,
                    std::span<const std::uint8_t> data) {
    if (!sodium_ready())
        return make_error("the crypto library did not start");
    // Compared first, so a signature made by another key gets its own message instead of a failed
    // signature check.
    if (key.key_id != signature.key_id)
        return make_error("signature made with another key");
    int verified = -1;
    if (signature.prehashed) {
        // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 length that the "ED" form
        // signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0)
        return make_error("signature does not match the file");
    // The global message is the 64 signature bytes followed by the trusted comment; a 39-character
    // comment gives 103 bytes. Editing the comment changes this message, so this check fails even
    // though the file signature matched.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return make_error("trusted comment was altered");
    }
    return ok();
}

} // namespace pendra::updater
