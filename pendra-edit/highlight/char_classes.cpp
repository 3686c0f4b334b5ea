/*
 * Answers Unicode character-class questions. ASCII, or for each function everything below a fixed
 * code point, is settled by range checks, and only the remaining code points go to ICU's property
 * and general-category lookups.
 */
#include "highlight/char_classes.hpp"

#include <unicode/uchar.h>

namespace pendra::edit {

namespace {
// ICU takes code points as the signed UChar32.
UChar32 cp(char32_t c) {
    return static_cast<UChar32>(c);
}
} // namespace

bool is_white_space(char32_t c) {
    // Most text is ASCII; its white space is tab to CR and the space.
    if (c < 0x80)
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_hasBinaryProperty(cp(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_letter(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
        return true;
    return c >= 0xAA && u_hasBinaryProperty(cp(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return true;
    if (c < 0xB2)
        return false;
    // Nd, Nl and No are decimal digits, letter numbers and other numbers.
    const auto type = u_charType(cp(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_upper(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return true;
    return c >= 0xC0 && u_hasBinaryProperty(cp(c), UCHAR_UPPERCASE) != 0;
}

bool is_lower(char32_t c) {
    if (c >= U'a' && c <= U'z')
        return true;
    return c >= 0xAA && u_hasBinaryProperty(cp(c), UCHAR_LOWERCASE) != 0;
}

} // namespace pendra::edit
