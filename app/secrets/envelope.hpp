// The sealed envelope every secret and private log rests in on disk, and that the interface
// carries as base64 text in browser storage:
//
//   "PDE1" | nonce (12 bytes, new for every seal) | AES-256-GCM ciphertext | tag (16 bytes)
//
// under the installation's 32-byte data key, with no associated data. Data that does not start
// with the magic is plain data written before sealing was switched on and is read unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pendra::secrets {

inline constexpr std::size_t kDataKeyBytes = 32;
using DataKey = std::array<std::uint8_t, kDataKeyBytes>;

inline constexpr std::string_view kSealedMagic = "PDE1";
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// Magic, nonce and tag: an envelope is always this much longer than its plaintext.
inline constexpr std::size_t kEnvelopeOverhead = kSealedMagic.size() + kNonceBytes + kTagBytes;
// GCM's limit for one message under one nonce (NIST SP 800-38D): 2^39 - 256 bits.
inline constexpr std::uint64_t kMaxPlaintextBytes = (std::uint64_t{1} << 36) - 32;

// The envelope of `plaintext`; "encrypt: {}" when it is too long or the cipher or the random
// source fails.
Result<std::string> seal(const DataKey& key, std::string_view plaintext);

// The plaintext of an envelope. Empty data, data shorter than 16 bytes and data without the
// magic come back unchanged; a sealed envelope that is cut short, altered or sealed under
// another key fails with "decrypt: {}".
Result<std::string> open_sealed(const DataKey& key, std::string_view data);

} // namespace pendra::secrets
