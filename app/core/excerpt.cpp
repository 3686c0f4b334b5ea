#include "core/excerpt.hpp"

#include "core/utf8.hpp"

namespace pendra {

std::string excerpt(std::string_view text) { return excerpt(text, kExcerptCharacters); }

std::string excerpt(std::string_view text, std::size_t max_characters) {
    std::string_view start = utf8::prefix(text, max_characters);
    // What a caller sent may be ill-formed (a lone surrogate carried over as bytes); the text
    // that quotes it stays well-formed, so it can always be sent as JSON.
    if (start.size() == text.size())
        return utf8::decode_lossy(text);
    std::string cut = utf8::decode_lossy(start);
    cut.append("\xE2\x80\xA6 (").append(std::to_string(text.size())).append(" bytes)");
    return cut;
}

} // namespace pendra
