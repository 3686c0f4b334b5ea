// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, padded with '='), the form the data
// key takes in the secret service and in the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendra::secrets {

std::string base64_encode(std::string_view bytes);
// The bytes of a canonical encoding; nothing for any other text (wrong alphabet, missing or
// extra padding, non-zero bits in the padding).
std::optional<std::string> base64_decode(std::string_view text);

} // namespace pendra::secrets
