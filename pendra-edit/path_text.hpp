// File names are bytes; the page speaks UTF-8 text. A name that is not valid UTF-8 must still
// come back from the page as the same bytes, or it can be listed but never opened, renamed or
// deleted. So every byte of an invalid sequence travels as one private-use character
// (U+F700 + the byte, bytes 0x80 to 0xFF only), and a name that really holds one of those 128
// characters has that character's own bytes sent the same way. Valid names without them pass
// unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendra::edit {

// Length of the well-formed UTF-8 sequence starting at bytes[at], or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// Invalid UTF-8 sequences replaced by U+FFFD (one per maximal ill-formed subpart), for texts
// that are only shown.
std::string lossy_utf8(std::string_view bytes);

// A path's bytes as text for the page, reversible by path_from_text.
std::string path_to_text(std::string_view bytes);
// The bytes of a path sent by the page.
std::string path_from_text(std::string_view text);

} // namespace pendra::edit
