// The one token maker: random bytes from the kernel's entropy source, as lower-case hex or as
// a version-4 UUID. Without entropy no token is safe to hand out, so a failing source ends the
// process instead of returning something guessable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pendra {

// Fills the buffer from getrandom(2); aborts when the source fails.
void fill_random(std::span<std::uint8_t> buffer);

// byte_count random bytes as 2 * byte_count lower-case hex digits.
std::string random_hex_token(std::size_t byte_count);

// A random version-4 UUID (RFC 4122) in its 36-character lower-case text form.
std::string random_uuid_v4();

} // namespace pendra
