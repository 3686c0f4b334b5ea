#include "core/excerpt.hpp"

#include "core/utf8.hpp"

namespace pendra {

std::string excerpt(std::string_view text) {
    std::string_view start = utf8::prefix(text, kExcerptCharacters);
    if (start.size() == text.size()) return std::string(text);
    std::string cut(start);
    cut.append("\xE2\x80\xA6 (").append(std::to_string(text.size())).append(" bytes)");
    return cut;
}

} // namespace pendra
