#pragma once

// The OpenSSL functions behind SHA-256 and the secure random source on POSIX systems, reached
// through one table.
//
// libcrypto is loaded when the first hash or random bytes are asked for, not when the program
// starts: mapping and relocating it costs as much as starting the rest of `cubbo`, and commands
// such as a status of an unchanged tree or `--help` never need it. (Windows uses its own
// Cryptography API: Next Generation instead; see sha256.cpp and secure_random.cpp.)

#ifndef _WIN32

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "cornice/core/result.h"

namespace cornice::platform {

// Each member has the type of the OpenSSL function named beside it in Resolve().
struct CryptoLibrary {
    decltype(&::OpenSSL_version_num) version_num;
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) digest_init_ex;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex;
    decltype(&::RAND_bytes) rand_bytes;
    decltype(&::ERR_get_error) get_error;
    decltype(&::ERR_error_string_n) error_string_n;
};

// The oldest OpenSSL these calls are written for (the 3.0 API; libcrypto.so.3 is its soname).
inline constexpr unsigned long kOldestOpenSslVersion = 0x30000000UL;

// The library file Crypto() loads.
inline constexpr const char* kCryptoFileName = "libcrypto.so.3";

// libcrypto, loaded once per process on the first call; every later call returns the same
// table, or the same error when it could not be loaded. Safe to call from several threads.
Result<const CryptoLibrary*> Crypto();

// Loads libcrypto from `fileName` (searched like any shared library) and checks its version.
// The error names the file, the loader's reason and what to install. Exposed for tests; the
// program uses Crypto().
Result<CryptoLibrary> LoadCryptoLibrary(const char* fileName);

// OpenSSL's text for its most recent error on this thread, e.g. for "sha256: init: <text>".
std::string LastCryptoError(const CryptoLibrary& lib);

}  // namespace cornice::platform

#endif
