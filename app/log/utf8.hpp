// UTF-8 decoding for the log: one step at a time, allocation-free, with invalid input replaced
// the way the Unicode Standard recommends (each maximal subpart of an ill-formed sequence
// becomes one U+FFFD), so a cut through a multi-byte character is visible but harmless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendra::app_log::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

struct Step {
    char32_t code_point = kReplacement; // kReplacement when !valid
    std::size_t length = 1;             // bytes consumed, at least 1
    bool valid = false;
};

// Decodes the character that starts at bytes[at] (at < bytes.size()).
Step decode(std::string_view bytes, std::size_t at) noexcept;

// The bytes as text, every ill-formed subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

} // namespace pendra::app_log::utf8
