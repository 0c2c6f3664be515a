/*
 * Decodes one UTF-8 character at a time and decides which characters may be shown unescaped. The
 * decoder takes the length and first bits from the lead byte, adds six bits per continuation byte,
 * and checks the finished value last. The two functions share no state.
 */
#include "cornice/core/utf8.h"

namespace cornice {

char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& size) {
    // The caller must pass i < s.size(); the index is not checked.
    const auto b0 = static_cast<unsigned char>(s[i]);
    size = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = 0;
    char32_t r = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return kInvalidRune;
    }
    if (i + n > s.size()) return kInvalidRune;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return kInvalidRune;
        // For E2 82 AC, r goes from 2 to 82 to 20AC (hex).
        r = (r << 6) | (b & 0x3F);
    }
    // The minimum for the length rejects overlong forms: C0 AF gives 2F, below 80.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalidRune;
    size = n;
    return r;
}

bool IsPrintableRune(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (r <= 0xA0) return false;  // C1 controls and the no-break space
    if (r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;  // spaces, zero-width and direction marks
    if (r >= 0x2028 && r <= 0x202F) return false;  // separators, embeddings, narrow space
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    // The mask ignores the plane and the lowest bit, so FFFE, FFFF and 1FFFF all match, as does
    // kInvalidRune.
    if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
    if (r >= 0xF0000) return false;            // private-use planes
    return true;
}

}  // namespace cornice
