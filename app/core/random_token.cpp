/*
 * Turns kernel random bytes into lower-case hex tokens and version-4 UUID text; both take their
 * bytes from fill_random, which loops until the buffer is full.
 */
#include "core/random_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/os_error.hpp"

namespace pendra {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// High nibble first: the byte 0x3F gives "3f".
void append_hex(std::string &out, std::uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

} // namespace

void fill_random(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so it is called again for the rest; EINTR
    // retries, while any other error or a zero return ends the process.
    while (filled < buffer.size()) {
        ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            std::fprintf(stderr, "pendra: the entropy source failed: %s\n",
                         os_error_text(errno).c_str());
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::string random_hex_token(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count);
    fill_random(bytes);
    std::string token;
    token.reserve(2 * byte_count);
    for (std::uint8_t byte : bytes)
        append_hex(token, byte);
    return token;
}

std::string random_uuid_v4() {
    std::uint8_t bytes[16];
    fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters
        // in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        append_hex(id, bytes[i]);
    }
    return id;
}

} // namespace pendra
