/*
 * Walks the text one decoded character at a time, copying a printable one whole and writing any
 * other as hexadecimal escapes, byte by byte.
 */
#include "cmds/cubbo/terminal_text.h"

#include <cstdio>

#include "cornice/core/utf8.h"

namespace cubbo_cli {

std::string TerminalSafe(std::string_view text, LineFeeds lineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 1;
        const char32_t rune = cornice::DecodeRune(text, i, size);
        const bool kept = (text[i] == '\n' && lineFeeds == LineFeeds::kKeep) ||
                          (rune != cornice::kInvalidRune && cornice::IsPrintableRune(rune));
        if (kept) {
            out.append(text.substr(i, size));
        } else {
            for (std::size_t k = i; k < i + size; ++k) {
                char escaped[8];
                // The cast keeps a byte above 0x7f from being sign-extended: 0xc2 must print as
                // \xc2, not \xffffffc2. Four characters and the terminator fit the buffer.
                std::snprintf(escaped, sizeof escaped, "\\x%02x",
                              static_cast<unsigned char>(text[k]));
                out += escaped;
            }
        }
        i += size;
    }
    return out;
}

}  // namespace cubbo_cli
