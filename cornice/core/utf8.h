#pragma once

// Reading UTF-8 one character at a time, for the places that escape text for people or for
// JSON: error texts, log lines, token records and the actions server's answers.

#include <cstddef>
#include <string_view>

namespace cornice {

// What DecodeRune returns for bytes that are not valid UTF-8.
inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the character at s[i] and sets size to its length in bytes. Returns kInvalidRune
// (size 1) for a bad lead byte, a truncated sequence, an overlong form, a surrogate or a value
// beyond U+10FFFF.
char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& size);

// Whether the character can be shown as it is: not a control, not a space other than U+0020,
// not an invisible format character, private-use character or non-character.
bool IsPrintableRune(char32_t r);

}  // namespace cornice
