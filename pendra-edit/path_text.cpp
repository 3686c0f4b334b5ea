/*
 * Carries file names between raw bytes and UTF-8 text. utf8_sequence_length decides
 * well-formedness, and the other three functions are built on it. lossy_utf8 uses it to put U+FFFD
 * in place of bad runs for display. path_to_text escapes each byte of an ill-formed sequence, and
 * each byte of a real U+F780 to U+F7FF character, as U+F700 plus that byte. path_from_text turns
 * every such character back into its single byte, so a round trip gives the original bytes.
 */
#include "path_text.hpp"

namespace pendra::edit {
namespace {

// Only bytes 0x80 to 0xFF are ever added, so escapes stay within U+F780 to U+F7FF.
constexpr char32_t kEscapeBase = 0xF700;

// Encodes in three bytes; for example byte 0xFF gives U+F7FF, written EF 9F BF.
void append_utf8(std::string &out, char32_t code) {
    // Only the escape characters go through here: three bytes each.
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

void append_escaped(std::string &out, std::string_view bytes) {
    for (unsigned char byte : bytes)
        append_utf8(out, kEscapeBase + byte);
}

// The three-byte sequences EF 9E 80 to EF 9F BF are U+F780 to U+F7FF, the escape characters.
bool is_escape_sequence(std::string_view bytes, std::size_t at, std::size_t length) {
    // The mask accepts 0x9E and 0x9F, and length 3 already guarantees a valid third byte.
    return length == 3 && static_cast<unsigned char>(bytes[at]) == 0xEF &&
           (static_cast<unsigned char>(bytes[at + 1]) & 0xFE) == 0x9E;
}

} // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The narrowed first-continuation ranges reject overlong forms (E0, F0), surrogates (ED) and
    // code points above U+10FFFF (F4).
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // C0 and C1 never start a sequence, since they could only encode ASCII overlong.
    if (lead >= 0xC2 && lead <= 0xDF && continuation(at + 1))
        return 2;
    if (lead == 0xE0 && continuation(at + 1, 0xA0) && continuation(at + 2))
        return 3;
    if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && continuation(at + 1) &&
        continuation(at + 2))
        return 3;
    if (lead == 0xED && continuation(at + 1, 0x80, 0x9F) && continuation(at + 2))
        return 3;
    if (lead == 0xF0 && continuation(at + 1, 0x90) && continuation(at + 2) && continuation(at + 3))
        return 4;
    if (lead >= 0xF1 && lead <= 0xF3 && continuation(at + 1) && continuation(at + 2) &&
        continuation(at + 3))
        return 4;
    if (lead == 0xF4 && continuation(at + 1, 0x80, 0x8F) && continuation(at + 2) &&
        continuation(at + 3))
        return 4;
    // Stray continuation bytes, F5 to FF, and truncated sequences all end up here.
    return 0;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto continuation = [&](std::size_t at, unsigned char low, unsigned char high) {
        return at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= low &&
               static_cast<unsigned char>(bytes[at]) <= high;
    };
    while (i < bytes.size()) {
        std::size_t length = utf8_sequence_length(bytes, i);
        if (length != 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // One replacement for the longest start of a sequence that could still have been valid
        // (the "maximal subpart"), as the Unicode Standard recommends.
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t bad = 1;
        // Other leads take exactly one byte. For E2 82 'A', two continuations are needed, 82 fits
        // and 'A' does not: one U+FFFD covers two bytes and 'A' is read next.
        if (lead >= 0xC2 && lead <= 0xF4) {
            std::size_t needed = lead < 0xE0 ? 1 : (lead < 0xF0 ? 2 : 3);
            unsigned char low = lead == 0xE0 ? 0xA0 : (lead == 0xF0 ? 0x90 : 0x80);
            unsigned char high = lead == 0xED ? 0x9F : (lead == 0xF4 ? 0x8F : 0xBF);
            for (std::size_t k = 1;
                 k <= needed && continuation(i + k, k == 1 ? low : 0x80, k == 1 ? high : 0xBF); ++k)
                ++bad;
        }
        out.append("\xEF\xBF\xBD");
        i += bad;
    }
    return out;
}

std::string path_to_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            // Length 0 means a byte of at least 0x80, because ASCII always yields 1.
            append_escaped(out, bytes.substr(i, 1));
            ++i;
        } else if (is_escape_sequence(bytes, i, length)) {
            append_escaped(out, bytes.substr(i, length));
            i += length;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string path_from_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) { // not from the page's UTF-8; kept as it is
            out.push_back(text[i++]);
            continue;
        }
        if (is_escape_sequence(text, i, length)) {
            // The result lies in U+F780 to U+F7FF, so subtracting the base gives a byte from 0x80
            // to 0xFF.
            char32_t code = ((static_cast<unsigned char>(text[i]) & 0x0F) << 12) |
                            ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            out.push_back(static_cast<char>(code - kEscapeBase));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace pendra::edit
