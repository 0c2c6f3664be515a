/*
 * Packs each three input bytes into a 24-bit number and writes it as four characters of 6 bits;
 * both public functions share this encoder and differ only in alphabet and padding.
 */
#include "cornice/core/base64.h"

#include <cstdint>

namespace cornice {

namespace {

std::string encode(std::string_view in, const char* alphabet, bool padded) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Without the unsigned casts a byte from 0x80 up could sign-extend and overwrite its
        // neighbours' bits.
        std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                          (static_cast<unsigned char>(in[i + 1]) << 8) |
                          static_cast<unsigned char>(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes remain, with zero bits below them: one gives two characters, two give
    // three. "M" becomes "TQ", or "TQ==" when padded.
    if (std::size_t rest = in.size() - i; rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (padded) out.append(rest == 2 ? 1 : 2, '=');
    }
    return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
    return encode(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string Base64URLEncode(std::string_view data, bool padded) {
    return encode(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                  padded);
}

}  // namespace cornice
