/*
 * Decodes UTF-8 one step at a time; the validator, the character-counting prefix and the lossy
 * decoder are loops over decode that advance by each step's length, so they share one rule for
 * what is well-formed and how many bytes an ill-formed piece spans. is_alphanumeric classifies one
 * decoded code point.
 */
#include "core/utf8.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace pendra::utf8 {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
    return byte >= low && byte <= high;
}

} // namespace

Step decode(std::string_view bytes, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences (Unicode Table 3-7): the lead byte fixes the length and the range
    // of the second byte; later bytes are 80..BF.
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 fall outside every range, so an overlong two-byte form is rejected at its lead
    // byte, as are continuation bytes and F5..FF.
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
        value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F; // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F; // nothing past U+10FFFF
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A maximal subpart ends before the first byte that cannot continue it.
        if (at + i >= bytes.size()) return {kReplacement, i, false};
        unsigned char next = byte(at + i);
        bool fits = i == 1 ? in(next, second_low, second_high) : in(next, 0x80, 0xBF);
        // The length is the count of bytes that fitted: E2 82 followed by 'x' gives length 2, so
        // the pair becomes one U+FFFD and 'x' is read next.
        if (!fits) return {kReplacement, i, false};
        // Six payload bits per byte: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

bool is_valid(std::string_view bytes) noexcept {
    for (std::size_t at = 0; at < bytes.size();) {
        Step step = decode(bytes, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

std::string_view prefix(std::string_view text, std::size_t max_characters) noexcept {
    std::size_t at = 0;
    // Each step, valid or not, counts as one character, so a cut subpart of several bytes also
    // counts once; max_characters 0 returns an empty view.
    for (std::size_t count = 0; at < text.size() && count < max_characters; ++count) {
        at += decode(text, at).length;
    }
    return text.substr(0, at);
}

std::string decode_lossy(std::string_view bytes) {
    std::string text;
    // The reserve is only a starting size; a lone ill-formed byte grows into three.
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        Step step = decode(bytes, at);
        if (step.valid)
            text.append(bytes.substr(at, step.length));
        else
            text.append(kReplacementBytes);
        at += step.length;
    }
    return text;
}

bool is_alphanumeric(char32_t code_point) noexcept {
    if (code_point < 0x80) {
        return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
               (code_point >= 'A' && code_point <= 'Z');
    }
    // The process's own locale may be "C"; the classification must not depend on it.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{})
        return false;
    return ::iswalnum_l(static_cast<wint_t>(code_point), unicode) != 0;
}

} // namespace pendra::utf8
