// The one UTF-8 validator and decoder: one step at a time, allocation-free, with invalid input
// replaced the way the Unicode Standard recommends (each maximal subpart of an ill-formed
// sequence becomes one U+FFFD), so a cut through a multi-byte character is visible but harmless.
// Well-formed means Table 3-7 of the Unicode Standard: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendra::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

struct Step {
    char32_t code_point = kReplacement; // kReplacement when !valid
    std::size_t length = 1;             // bytes consumed, at least 1
    bool valid = false;
};

// Decodes the character that starts at bytes[at] (at < bytes.size()).
Step decode(std::string_view bytes, std::size_t at) noexcept;

// Whether the bytes are well-formed UTF-8 as a whole.
bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, every ill-formed subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The longest start of the text that holds at most max_characters characters and does not
// cut through one (an ill-formed byte counts as one character).
std::string_view prefix(std::string_view text, std::size_t max_characters) noexcept;

// Whether the character is a letter or a digit of any script (the C.UTF-8 locale's alnum
// class), for names that may hold any language's words but no punctuation or spaces.
bool is_alphanumeric(char32_t code_point) noexcept;

} // namespace pendra::utf8
