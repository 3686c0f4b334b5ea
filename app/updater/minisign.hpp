// minisign public keys and signatures (Ed25519; "ED" signatures sign the BLAKE2b-512 hash of
// the file, legacy "Ed" ones the file itself). A signature is good only when its key id is the
// key's, the file's signature verifies and the global signature over the signature and its
// trusted comment verifies too, so an altered trusted comment is caught as well.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true; // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the key file's text, the base64 of that text (how the updater
// configuration carries it) or the bare base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the .minisig file's text or the base64 of that text (how update
// feeds carry it).
Result<Signature> parse_signature(std::string_view text);

// Checks data against a signature and key: "signature made with another key", "signature
// does not match the file", "trusted comment was altered".
Result<void> verify(const PublicKey &key, const Signature &signature,
                    std::span<const std::uint8_t> data);

// Decodes standard base64 (padding required, no line breaks); nothing on a malformed text.
Result<std::string> decode_base64(std::string_view text);

} // namespace pendra::updater
