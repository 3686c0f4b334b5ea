// Unicode character classes of the lexers, answered by ICU's property tables.
#pragma once

namespace pendra::edit {

bool is_white_space(char32_t c);
// A–Z, a–z, or from U+00AA on a code point with the Alphabetic property.
bool is_letter(char32_t c);
// 0–9, or from U+00B2 on a code point of general category Nd, Nl or No.
bool is_numeric(char32_t c);
// A–Z, or from U+00C0 on a code point with the Uppercase property.
bool is_upper(char32_t c);
// a–z, or from U+00AA on a code point with the Lowercase property.
bool is_lower(char32_t c);

} // namespace pendra::edit
