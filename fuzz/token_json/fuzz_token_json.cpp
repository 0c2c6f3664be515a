// Fuzzes the reader of the token file's JSON form. Whatever the input, reading must fail
// cleanly or give a record; a record that can be written again must read back equal (the
// token file is rewritten from what was read).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cornice/idam/time.h"
#include "cornice/idam/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto token = cornice::idam::DecodeTokenJSON(input);
    if (!token) return 0;
    auto json = cornice::idam::EncodeTokenJSON(*token);
    if (!json) return 0;  // an expiry outside the years 0 to 9999 cannot be written
    auto again = cornice::idam::DecodeTokenJSON(*json);
    if (!again || !(*again == *token)) std::abort();
    (void)cornice::idam::ParseRFC3339(input);
    return 0;
}
