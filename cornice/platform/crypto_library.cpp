// libcrypto loaded at run time (POSIX systems; Windows does not use OpenSSL).

#ifndef _WIN32

#include "cornice/platform/crypto_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace cornice::platform {

namespace {

const std::string kInstallAdvice =
    "install OpenSSL 3 (Debian, Ubuntu: apt install libssl3; Fedora: dnf install openssl-libs)";

// Looks up every function of the table; the name of the first one missing, or empty.
std::string Resolve(void* handle, CryptoLibrary& lib) {
    std::string missing;
    auto find = [&](auto& slot, const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr && missing.empty()) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    find(lib.version_num, "OpenSSL_version_num");
    find(lib.md_ctx_new, "EVP_MD_CTX_new");
    find(lib.md_ctx_free, "EVP_MD_CTX_free");
    find(lib.sha256, "EVP_sha256");
    find(lib.digest_init_ex, "EVP_DigestInit_ex");
    find(lib.digest_update, "EVP_DigestUpdate");
    find(lib.digest_final_ex, "EVP_DigestFinal_ex");
    find(lib.rand_bytes, "RAND_bytes");
    find(lib.get_error, "ERR_get_error");
    find(lib.error_string_n, "ERR_error_string_n");
    return missing;
}

std::string VersionText(unsigned long number) {
    return std::to_string((number >> 28) & 0xf) + "." + std::to_string((number >> 20) & 0xff) +
           "." + std::to_string((number >> 4) & 0xff);
}

}  // namespace

Result<CryptoLibrary> LoadCryptoLibrary(const char* fileName) {
    // Loaded once and never unloaded: its functions must stay valid for the rest of the process.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return Error("cannot load libcrypto, the library that computes content hashes (" +
                     std::string(reason != nullptr ? reason : fileName) + "): " + kInstallAdvice);
    }
    CryptoLibrary lib{};
    if (std::string missing = Resolve(handle, lib); !missing.empty()) {
        dlclose(handle);
        return Error("the libcrypto found as " + std::string(fileName) + " has no " + missing +
                     ": " + kInstallAdvice);
    }
    if (unsigned long version = lib.version_num(); version < kOldestOpenSslVersion) {
        dlclose(handle);
        return Error("the libcrypto found as " + std::string(fileName) + " is version " +
                     VersionText(version) + ", older than " + VersionText(kOldestOpenSslVersion) +
                     " which is needed: " + kInstallAdvice);
    }
    return lib;
}

Result<const CryptoLibrary*> Crypto() {
    // A function-local static is initialised once even when several threads arrive together.
    // Never destroyed: a thread that outlives main may still hash while the process exits.
    static const Result<CryptoLibrary>* const loaded =
        new Result<CryptoLibrary>(LoadCryptoLibrary(kCryptoFileName));
    if (!*loaded) return loaded->error();
    return &**loaded;
}

std::string LastCryptoError(const CryptoLibrary& lib) {
    char text[256];
    lib.error_string_n(lib.get_error(), text, sizeof(text));
    return text;
}

}  // namespace cornice::platform

#endif
