/*
 * Fills a buffer with random bytes from the system generator on Windows and from the loaded crypto
 * library elsewhere, in chunks that fit the length type of each call; after an error the buffer
 * may be partly filled and must not be used.
 */
#include "cornice/platform/secure_random.h"

#include <climits>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include "cornice/platform/crypto_library.h"
#endif

namespace cornice::platform {

#ifdef _WIN32

Result<void> FillRandom(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        // ULONG has 32 bits even where size_t has 64.
        ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        NTSTATUS status =
            BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char text[32];
            std::snprintf(text, sizeof text, "NTSTATUS 0x%08lx", static_cast<unsigned long>(status));
            return Error(std::string("crypto/rand: ") + text);
        }
        buffer += chunk;
        size -= chunk;
    }
    return Ok();
}

#else

Result<void> FillRandom(unsigned char* buffer, std::size_t size) {
    auto lib = Crypto();
    // Checked before the size, so even an empty request fails without the library.
    if (!lib) return lib.error();
    while (size > 0) {
        // A 3 GiB request takes two rounds: 2^31-1 bytes, then 2^30+1.
        int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if ((*lib)->rand_bytes(buffer, chunk) != 1) {
            return Error("crypto/rand: " + LastCryptoError(**lib));
        }
        buffer += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return Ok();
}

#endif

}  // namespace cornice::platform
