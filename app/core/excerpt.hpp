// How error texts quote what a caller sent: at most kExcerptCharacters characters of it, so a
// 10 MB argument never comes back whole in an answer or a log line. The cut never splits a
// UTF-8 character, ill-formed bytes become U+FFFD, and a cut text says how long the whole was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendra {

inline constexpr std::size_t kExcerptCharacters = 200;

// The text itself when it is short enough, else its first kExcerptCharacters characters
// followed by "… (<n> bytes)".
std::string excerpt(std::string_view text);

// The same rule with another length, for whole messages (an error text that quotes what a
// caller sent without going through excerpt is still bounded and well-formed).
std::string excerpt(std::string_view text, std::size_t max_characters);

} // namespace pendra
