/*
 * Turns integers and strings into compact bytes and back. Signed integers and string lengths both
 * go through the unsigned form, whose first byte tells how many follow. The cursor only moves
 * forward, and malformed or short input ends in a thrown StreamError.
 */
#include "services/repository/stream_codec.h"

#include <limits>

#include "services/repository/metadata_file.h"

namespace services::repository::stream {

void Encoder::PutUint(std::uint64_t v) {
    if (v < 0x80) {
        bytes_ += static_cast<char>(v);
        return;
    }
    char buf[8];
    int n = 0;
    while (v != 0) {
        buf[7 - n] = static_cast<char>(v & 0xFF);
        v >>= 8;
        ++n;
    }
    // The prefix carries the byte count: 300 is 0x012C, so n is 2 and the output is FE 01 2C.
    bytes_ += static_cast<char>(256 - n);
    bytes_.append(buf + 8 - n, n);
}

void Encoder::PutInt(std::int64_t v) {
    std::uint64_t u;
    if (v < 0) {
        // Complementing instead of negating keeps the lowest int64 from overflowing; -3 becomes 2,
        // then 5.
        u = (~static_cast<std::uint64_t>(v) << 1) | 1;
    } else {
        u = static_cast<std::uint64_t>(v) << 1;
    }
    PutUint(u);
}

void Encoder::PutString(std::string_view s) {
    PutUint(s.size());
    bytes_.append(s);
}

void ThrowDecode(std::string message) {
    throw StreamError{"repo_data: decoding error: " + std::move(message), kErrDecode};
}

void ThrowUnexpectedEnd() {
    throw StreamError{"repo_data: unexpected end of input", kErrUnexpectedEnd};
}

bool UintByteCount(unsigned char first, int& followingBytes) {
    if (first < 0x80) {
        followingBytes = 0;
        return true;
    }
    int n = 256 - first;
    // First bytes 128 to 247 would announce more than the eight bytes a 64-bit value can fill.
    if (n > 8) return false;
    followingBytes = n;
    return true;
}

std::uint64_t Cursor::ReadUint() {
    if (empty()) ThrowUnexpectedEnd();
    const auto first = static_cast<unsigned char>(data_[pos_++]);
    int n = 0;
    if (!UintByteCount(first, n)) ThrowDecode("invalid unsigned integer");
    if (n == 0) return first;
    if (remaining() < static_cast<std::size_t>(n)) ThrowUnexpectedEnd();
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return v;
}

std::int64_t Cursor::ReadInt() {
    const std::uint64_t u = ReadUint();
    // A set low bit marks a negative: 5 gives ~2, which is -3.
    if (u & 1) return static_cast<std::int64_t>(~(u >> 1));
    return static_cast<std::int64_t>(u >> 1);
}

std::string Cursor::ReadString() {
    return std::string(ReadStringView());
}

std::string_view Cursor::ReadStringView() {
    const std::uint64_t n = ReadUint();
    // Compared with the bytes left rather than added to pos_, so a huge length cannot wrap around.
    if (n > remaining())
        ThrowDecode("string length " + std::to_string(n) + " exceeds the data left");
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
}

void Cursor::SkipBytes(std::uint64_t n) {
    if (n > remaining()) ThrowDecode("length " + std::to_string(n) + " exceeds the data left");
    pos_ += n;
}

std::uint64_t Cursor::ReadCount(std::string_view what) {
    const std::uint64_t n = ReadUint();
    // Bounds n by the input size, so a caller may reserve that many items.
    if (n > remaining()) {
        ThrowDecode(std::string(what) + " count " + std::to_string(n) + " exceeds the data left");
    }
    return n;
}

}  // namespace services::repository::stream
