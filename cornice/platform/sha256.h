#pragma once

// SHA-256: OpenSSL's on POSIX, Windows' Cryptography API: Next Generation on Windows.
//
//     auto hash = Sha256::New();            // or, for data in memory: Sha256Of(data)
//     if (!hash) return hash.error();
//     hash->Update(chunk) ... ;
//     auto digest = hash->Finish();

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::platform {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
  public:
    static Result<Sha256> New();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    Result<void> Update(std::string_view data);
    // The digest of everything given to Update; the object cannot be used afterwards.
    Result<Sha256Digest> Finish();

  private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The digest of data held in memory.
Result<Sha256Digest> Sha256Of(std::string_view data);

// The digest in lower-case hexadecimal, as working copies and servers write it.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace cornice::platform
