/*
 * Computes SHA-256 digests piece by piece through the platform's own library, with one
 * implementation of State, New, Update and Finish for each platform. New sets up a hash context
 * owned by State, each Update feeds it, and Finish takes the digest out and ends its use. Failures
 * of the library come back as errors starting with "sha256: " and the step that failed.
 */
#include "cornice/platform/sha256.h"

#include <climits>
#include <cstdio>
#include <utility>

#include "cornice/core/hex.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include "cornice/platform/crypto_library.h"
#endif

namespace cornice::platform {

#ifdef _WIN32

namespace {

Error cngError(const char* what, NTSTATUS status) {
    char text[64];
    std::snprintf(text, sizeof text, "sha256: %s: NTSTATUS 0x%08lx", what,
                  static_cast<unsigned long>(status));
    return Error(text);
}

// The SHA-256 provider, opened once for the life of the process (opening is slow).
Result<BCRYPT_ALG_HANDLE> sha256Provider() {
    static const std::pair<BCRYPT_ALG_HANDLE, NTSTATUS> provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return std::make_pair(handle, status);
    }();
    // An NTSTATUS below zero is an error. The static keeps a failed open as well, so later calls
    // report the same status without trying again.
    if (provider.second < 0) return cngError("open", provider.second);
    return provider.first;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The handle is still null if BCryptCreateHash failed, and there is nothing to destroy then.
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

Result<Sha256> Sha256::New() {
    auto provider = sha256Provider();
    if (!provider) return provider.error();
    auto state = std::make_unique<State>();
    // Without a buffer of ours, the library allocates the memory of the hash object itself. No
    // secret is given either, as this is a plain hash and not a keyed one.
    NTSTATUS status = BCryptCreateHash(*provider, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (status < 0) return cngError("create", status);
    return Sha256(std::move(state));
}

Result<void> Sha256::Update(std::string_view data) {
    while (!data.empty()) {
        // The length parameter has 32 bits, so larger data goes in pieces: 5368709120 bytes are
        // hashed as 4294967295 and then 1073741825. The const_cast below only satisfies the
        // signature, since the input is just read.
        ULONG chunk = data.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(data.size());
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
        NTSTATUS status = BCryptHashData(state_->hash, bytes, chunk, 0);
        if (status < 0) return cngError("update", status);
        data.remove_prefix(chunk);
    }
    return Ok();
}

Result<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    NTSTATUS status = BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0);
    if (status < 0) return cngError("finish", status);
    return digest;
}

#else

namespace {

Error opensslError(const CryptoLibrary& lib, const char* what) {
    return Error(std::string("sha256: ") + what + ": " + LastCryptoError(lib));
}

}  // namespace

struct Sha256::State {
    // Borrowed, not owned: the library must outlive this object, because the destructor calls
    // through it.
    const CryptoLibrary* lib = nullptr;
    EVP_MD_CTX* context = nullptr;
    ~State() {
        if (context != nullptr) lib->md_ctx_free(context);
    }
};

Result<Sha256> Sha256::New() {
    auto lib = Crypto();
    if (!lib) return lib.error();
    auto state = std::make_unique<State>();
    state->lib = *lib;
    state->context = state->lib->md_ctx_new();
    // The null check comes first, so digest_init_ex never sees a missing context. On either
    // failure state goes out of scope and frees what was made.
    if (state->context == nullptr ||
        state->lib->digest_init_ex(state->context, state->lib->sha256(), nullptr) != 1) {
        return opensslError(**lib, "init");
    }
    return Sha256(std::move(state));
}

Result<void> Sha256::Update(std::string_view data) {
    if (state_->lib->digest_update(state_->context, data.data(), data.size()) != 1) {
        return opensslError(*state_->lib, "update");
    }
    return Ok();
}

Result<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The library reports how many bytes it wrote; anything but the 32 of Sha256Digest is treated
    // as a failure.
    if (state_->lib->digest_final_ex(state_->context, digest.data(), &length) != 1 ||
        length != digest.size()) {
        return opensslError(*state_->lib, "finish");
    }
    return digest;
}

#endif

// These members are defined here because unique_ptr needs the complete State to delete it, and the
// header only declares that type. A moved-from object has a null state_, which Update and Finish
// would dereference, so it may only be assigned to or destroyed.
Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256Digest> Sha256Of(std::string_view data) {
    auto hash = Sha256::New();
    if (!hash) return hash.error();
    if (auto r = hash->Update(data); !r) return r.error();
    return hash->Finish();
}

std::string HexDigest(const Sha256Digest& digest) {
    return HexLower(digest.data(), digest.size());
}

}  // namespace cornice::platform
