#include "sanitize.hpp"

#include <cstdio>

#include "core/utf8.hpp"

namespace pendra::mcp_server {
namespace {

bool is_replaced(char32_t c) {
    if (c < 0x20)
        return c != 0x09 && c != 0x0A; // C0 controls, CR and ESC included
    if (c >= 0x7F && c <= 0x9F)
        return true; // DEL and C1 controls
    switch (c) {
    case 0x00AD: // soft hyphen
    case 0x200B: // zero-width space
    case 0x200C: // zero-width non-joiner
    case 0x2060: // word joiner
    case 0xFEFF: // byte-order mark
        return true;
    default:
        break;
    }
    if (c >= 0x202A && c <= 0x202E)
        return true; // bidirectional embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069)
        return true; // bidirectional isolates
    if (c >= 0xE0000 && c <= 0xE007F)
        return true;                     // tags
    return c >= 0xE0100 && c <= 0xE01EF; // variation selectors supplement
}

} // namespace

std::string sanitize_pane_text(std::string_view text) {
    std::string out;
    std::size_t copied = 0; // bytes of text already in out (or still to copy as they are)
    bool changed = false;
    for (std::size_t at = 0; at < text.size();) {
        auto step = utf8::decode(text, at);
        // Ill-formed bytes never reach here from the server (every line is checked), but a
        // replacement character keeps the output well-formed if they ever do.
        bool replace = !step.valid || is_replaced(step.code_point);
        if (replace) {
            if (!changed)
                out.reserve(text.size() + 16);
            changed = true;
            out.append(text.substr(copied, at - copied));
            if (!step.valid)
                out.append(utf8::kReplacementBytes);
            else {
                char visible[16];
                std::snprintf(visible, sizeof visible, "<U+%04X>",
                              static_cast<unsigned>(step.code_point));
                out.append(visible);
            }
            copied = at + step.length;
        }
        at += step.length;
    }
    if (!changed)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

nlohmann::json sanitize_value(const nlohmann::json &value) {
    if (value.is_string())
        return sanitize_pane_text(value.get_ref<const std::string &>());
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        for (const auto &element : value)
            out.push_back(sanitize_value(element));
        return out;
    }
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (const auto &[key, member] : value.items())
            out[sanitize_pane_text(key)] = sanitize_value(member);
        return out;
    }
    return value;
}

} // namespace pendra::mcp_server
