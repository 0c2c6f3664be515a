/*
 * Checks SHA-256 digests against known values, and checks that data fed in pieces gives the same
 * digest as the whole.
 */
#include "cornice/platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cornice::platform {
namespace {

std::string hexOf(std::string_view data) {
    auto digest = Sha256Of(data);
    EXPECT_TRUE(digest) << digest.error().message();
    // A failed digest is reported above and yields an empty string, so the caller's comparison
    // fails too instead of reading a missing value.
    return digest ? HexDigest(*digest) : "";
}

TEST(Sha256, KnownDigests) {
    // FIPS 180-2 examples and the empty input.
    EXPECT_EQ(hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, StreamedInPiecesEqualsTheWhole) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7 + i / 13));
    const std::string whole = hexOf(data);
    // SHA-256 works on 64-byte blocks, so these sizes fall just below, on and just above a block;
    // 99999 leaves a last piece of one byte, as substr stops at the end.
    for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 99999u}) {
        SCOPED_TRACE(piece);
        auto hash = Sha256::New();
        ASSERT_TRUE(hash) << hash.error().message();
        for (std::size_t at = 0; at < data.size(); at += piece) {
            ASSERT_TRUE(hash->Update(std::string_view(data).substr(at, piece)));
        }
        auto digest = hash->Finish();
        ASSERT_TRUE(digest) << digest.error().message();
        EXPECT_EQ(HexDigest(*digest), whole);
    }
}

}  // namespace
}  // namespace cornice::platform
