#pragma once

// Primitive encodings of the self-describing record stream used by the metadata file.
//
//   unsigned integer  0..127 as one byte; larger as one byte 256-n (n = 1..8 bytes follow),
//                     then the value's n bytes big-endian without leading zero bytes
//   signed integer    v >= 0 as unsigned 2v; v < 0 as unsigned 2(-v)-1
//   string            unsigned byte length, then the bytes
//
// Internal to the metadata reader and writer: the decoding cursor throws StreamError, which
// metadata_file.cpp turns into an Error before anything leaves this library.

#include <cstdint>
#include <string>
#include <string_view>

namespace services::repository::stream {

class Encoder {
  public:
    void PutUint(std::uint64_t v);
    void PutInt(std::int64_t v);
    void PutString(std::string_view s);

    const std::string& bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::string bytes_;
};

// A decoding failure; tag is one of the kErr* tags of metadata_file.h.
struct StreamError {
    std::string message;
    std::string_view tag;
};

[[noreturn]] void ThrowDecode(std::string message);
[[noreturn]] void ThrowUnexpectedEnd();

// Reads primitives from one message body. Every length is checked against the bytes left
// before anything is allocated for it.
class Cursor {
  public:
    explicit Cursor(std::string_view data) : data_(data) {}

    std::uint64_t ReadUint();
    std::int64_t ReadInt();
    std::string ReadString();
    // The same string as a view into the data (valid as long as the data is).
    std::string_view ReadStringView();
    void SkipBytes(std::uint64_t n);
    // A count of items that take at least one byte each: more than the bytes left is malformed.
    std::uint64_t ReadCount(std::string_view what);

    std::size_t remaining() const { return data_.size() - pos_; }
    bool empty() const { return remaining() == 0; }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// How many bytes follow `first` in an unsigned integer (0 to 8); false when `first` cannot
// start one. Used for message lengths read straight from a file.
bool UintByteCount(unsigned char first, int& followingBytes);

}  // namespace services::repository::stream
