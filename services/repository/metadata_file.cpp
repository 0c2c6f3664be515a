/*
 * Turns a Repo into a stream of length-prefixed messages and back, and reads and writes files.
 * Encoding puts five type definitions before one value, and the field order in those definitions
 * must match the field numbers used when the value is written. Decoding pulls messages from a
 * ByteSource, collects definitions in a Decoder and stops at the first value, whose fields are
 * matched by name after their types have been checked. Malformed input is signalled by throwing
 * StreamError, which the two public read functions turn into a Result.
 */
#include "services/repository/metadata_file.h"

#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "services/repository/readable_file.h"
#include "services/repository/stream_codec.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;
using stream::Cursor;
using stream::Encoder;
using stream::StreamError;
using stream::ThrowDecode;
using stream::ThrowUnexpectedEnd;

namespace {

// Built-in type ids of the format; 9 to 63 are reserved, records start at 64.
constexpr std::int64_t kTypeBool = 1;
constexpr std::int64_t kTypeInt = 2;
constexpr std::int64_t kTypeUint = 3;
constexpr std::int64_t kTypeFloat = 4;
constexpr std::int64_t kTypeBytes = 5;
constexpr std::int64_t kTypeString = 6;
constexpr std::int64_t kTypeComplex = 7;
constexpr std::int64_t kTypeInterface = 8;
constexpr std::int64_t kFirstRecordTypeId = 64;

// Field numbers of a type definition ("wire type") record.
constexpr int kWireArray = 0;
constexpr int kWireSlice = 1;
constexpr int kWireStruct = 2;
constexpr int kWireMap = 3;
constexpr int kWireFieldCount = 7;  // 4..6: externally encoded types

// Values nest at most this deep (a record in a map in a record ...); deeper input is refused
// instead of exhausting the stack.
constexpr int kMaxDepth = 64;
// No message of a metadata file comes near this; larger lengths are refused before reading.
constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{1} << 30;

// ---------------------------------------------------------------------------------------
// Writing

void PutCommonType(Encoder& e, std::string_view name, std::int64_t id) {
    // Deltas count from -1, the position before field 0. With a name, deltas 1 and 1 write fields
    // 0 and 1; without one, a single delta of 2 goes straight to the id in field 1.
    std::uint64_t delta = 1;
    if (!name.empty()) {
        e.PutUint(1);
        e.PutString(name);
    } else {
        delta = 2;
    }
    e.PutUint(delta);
    e.PutInt(id);
    e.PutUint(0);
}

// Builds the body of a message that defines record type id. A field's position in the list becomes
// its number in values of that type, so reordering the list changes what the code writing those
// values must send.
std::string StructDefinition(
    std::int64_t id, std::string_view name,
    std::initializer_list<std::pair<std::string_view, std::int64_t>> fields) {
    Encoder e;
    // The negative id marks the message as a definition; DecodeStream negates it again to store
    // the type.
    e.PutInt(-id);
    // The kind is chosen by a field number, sent as a delta from -1: field 2 goes out as 3.
    e.PutUint(kWireStruct + 1);
    e.PutUint(1);  // common part
    PutCommonType(e, name, id);
    e.PutUint(1);  // list of fields
    e.PutUint(fields.size());
    for (const auto& [fieldName, fieldType] : fields) {
        // Each list entry is a record of its own: delta 1 and the name, delta 1 and the type id,
        // then 0 to close it.
        e.PutUint(1);
        e.PutString(fieldName);
        e.PutUint(1);
        e.PutInt(fieldType);
        e.PutUint(0);
    }
    e.PutUint(0);  // end of the record type
    e.PutUint(0);  // end of the definition
    return e.Take();
}

// Laid out like StructDefinition, but the inner record has the common part, key type and element
// type as fields 0, 1 and 2, each reached with a delta of 1.
std::string MapDefinition(std::int64_t id, std::string_view name, std::int64_t key,
                          std::int64_t elem) {
    Encoder e;
    e.PutInt(-id);
    e.PutUint(kWireMap + 1);
    e.PutUint(1);
    PutCommonType(e, name, id);
    e.PutUint(1);
    e.PutInt(key);
    e.PutUint(1);
    e.PutInt(elem);
    e.PutUint(0);
    e.PutUint(0);
    return e.Take();
}

// Writes record fields in order, each as the delta from the last field written; empty
// strings are left out.
class FieldWriter {
  public:
    explicit FieldWriter(Encoder& e) : e_(e) {}
    void String(int field, std::string_view value) {
        // Leaving a field out keeps last_ as it was, so the next delta spans the gap: if 0 is
        // written and 1 and 2 are empty, field 3 goes out with delta 3.
        if (value.empty()) return;
        Begin(field);
        e_.PutString(value);
    }
    // Fields must come in rising order. The same number twice would give delta 0, which a reader
    // takes as the end of the record, and a lower number would wrap to a huge unsigned value. The
    // caller writes the field's value right after this call.
    void Begin(int field) {
        e_.PutUint(static_cast<std::uint64_t>(field - last_));
        last_ = field;
    }
    void End() { e_.PutUint(0); }

  private:
    Encoder& e_;
    // Starts at -1 so that field 0 gets delta 1, as 0 is the end mark.
    int last_ = -1;
};

// Writes only the record's fields, with no type id in front, because the type of a nested record
// is known from the definition of the record around it. The numbers 0, 1 and 2 follow the
// RevisionIndex field list in EncodeRepoData.
void PutRevisionIndex(Encoder& e, const RevisionIndex& index) {
    FieldWriter w(e);
    w.String(0, index.RevisionId);
    w.Begin(1);  // maps are always present, possibly with no entries
    e.PutUint(index.Files.size());
    for (const auto& [key, sha] : index.Files) {
        e.PutString(key);
        e.PutString(sha);
    }
    w.Begin(2);
    e.PutUint(index.Deps.size());
    for (const auto& [name, dep] : index.Deps) {
        e.PutString(name);
        // Every map entry is a separate record, so it needs a fresh writer that counts from -1
        // again. When both strings are empty, the entry's value is just the closing 0.
        FieldWriter d(e);
        d.String(0, dep.Id);
        d.String(1, dep.RevisionId);
        d.End();
    }
    w.End();
}

// The count covers the body alone, not the bytes of the count itself; DecodeStream reads exactly
// that many bytes after it.
void PutMessage(std::string& out, std::string_view body) {
    Encoder len;
    len.PutUint(body.size());
    out += len.bytes();
    out += body;
}

// ---------------------------------------------------------------------------------------
// Reading

enum class Kind { Struct, Map, Slice, Array, External };

struct WireField {
    std::string name;
    std::int64_t type = 0;
};

// One type as the stream defines it. The kind decides which members count: key and elem for a map,
// elem for a slice, elem and length for an array, fields for a struct. The ids may name types that
// are not defined yet, as they are looked up only when a value is decoded.
struct WireType {
    Kind kind = Kind::Struct;
    std::string name;
    std::int64_t key = 0;
    std::int64_t elem = 0;
    std::int64_t length = 0;
    std::vector<WireField> fields;
};

std::string TypeIdText(std::int64_t id) {
    return "type id " + std::to_string(id);
}

// Number of the next field of a record with fieldCount fields, from the last one and a delta.
int NextField(int last, std::uint64_t delta, std::size_t fieldCount) {
    if (fieldCount == 0) ThrowDecode("field number out of range");
    // The delta is compared as a 64-bit number before it is narrowed to int, so a huge one cannot
    // overflow the sum. With 5 fields and last at 1, left is 3: delta 3 gives field 4, delta 4 is
    // refused.
    const auto left = static_cast<std::uint64_t>(static_cast<std::int64_t>(fieldCount) - 1 - last);
    if (delta > left) ThrowDecode("field number out of range");
    return last + static_cast<int>(delta);
}

// Reads a record whose fields the caller handles; onField(number) must consume the value.
template <typename OnField>
void ReadRecord(Cursor& c, std::size_t fieldCount, OnField onField) {
    // Every nonzero delta moves forward from here, so a field appears at most once in a record and
    // in rising order.
    int field = -1;
    for (;;) {
        const std::uint64_t delta = c.ReadUint();
        if (delta == 0) return;
        field = NextField(field, delta, fieldCount);
        onField(field);
    }
}

std::int64_t ReadTypeId(Cursor& c) {
    const std::int64_t id = c.ReadInt();
    // Inside the 32-bit range, negating an id in DecodeStream cannot overflow.
    if (id < std::numeric_limits<std::int32_t>::min() ||
        id > std::numeric_limits<std::int32_t>::max()) {
        ThrowDecode(TypeIdText(id) + " out of range");
    }
    return id;
}

// The common part of a type: name and id.
void ReadCommonType(Cursor& c, WireType& t) {
    ReadRecord(c, 2, [&](int field) {
        if (field == 0) {
            t.name = c.ReadString();
        } else {
            // This id is read only to get past it. The type is stored under the id at the head of
            // the message.
            ReadTypeId(c);
        }
    });
}

// Reads the rest of a definition message, after its type id. The field number in the outer record
// picks the kind, and the nested record is then read by that kind's layout. The callbacks share
// one cursor, so each must take exactly the bytes of its field or the next delta is read from the
// wrong place.
WireType ReadDefinition(Cursor& c) {
    WireType t;
    // ReadRecord accepts a record with no fields or with several, so the kinds are counted: an
    // empty definition gives 0, and a slice followed by a map gives 2. Both are refused below.
    int kinds = 0;
    ReadRecord(c, kWireFieldCount, [&](int field) {
        ++kinds;
        switch (field) {
            case kWireArray:
                t.kind = Kind::Array;
                ReadRecord(c, 3, [&](int f) {
                    if (f == 0) {
                        ReadCommonType(c, t);
                    } else if (f == 1) {
                        t.elem = ReadTypeId(c);
                    } else {
                        t.length = c.ReadInt();
                    }
                });
                break;
            case kWireSlice:
                t.kind = Kind::Slice;
                ReadRecord(c, 2, [&](int f) {
                    if (f == 0) {
                        ReadCommonType(c, t);
                    } else {
                        t.elem = ReadTypeId(c);
                    }
                });
                break;
            case kWireStruct:
                t.kind = Kind::Struct;
                ReadRecord(c, 2, [&](int f) {
                    if (f == 0) {
                        ReadCommonType(c, t);
                        return;
                    }
                    const std::uint64_t n = c.ReadCount("field list");
                    t.fields.clear();
                    t.fields.reserve(n);
                    // The order of this list is the field numbering of the values: DecodeFields
                    // and Skip index it by field number.
                    for (std::uint64_t i = 0; i < n; ++i) {
                        WireField wf;
                        ReadRecord(c, 2, [&](int ff) {
                            if (ff == 0) {
                                wf.name = c.ReadString();
                            } else {
                                wf.type = ReadTypeId(c);
                            }
                        });
                        t.fields.push_back(std::move(wf));
                    }
                });
                break;
            case kWireMap:
                t.kind = Kind::Map;
                ReadRecord(c, 3, [&](int f) {
                    if (f == 0) {
                        ReadCommonType(c, t);
                    } else if (f == 1) {
                        t.key = ReadTypeId(c);
                    } else {
                        t.elem = ReadTypeId(c);
                    }
                });
                break;
            default:  // a type with its own external encoding: a byte string on the wire
                t.kind = Kind::External;
                ReadRecord(c, 1, [&](int) { ReadCommonType(c, t); });
                break;
        }
    });
    if (kinds != 1) ThrowDecode("a type definition must describe exactly one kind of type");
    return t;
}

// Keeps the types defined so far and decodes a value with their help. The types a value needs must
// have gone through Define before DecodeRepo is called, but definitions may refer to each other in
// any order, even in a circle, because an id is resolved by lookup at the time of use.
class Decoder {
  public:
    void Define(std::int64_t id, WireType t) {
        if (id < kFirstRecordTypeId) ThrowDecode("definition of reserved " + TypeIdText(id));
        // emplace leaves an existing entry alone and reports it, so a repeated id is an error and
        // not a silent replacement.
        if (!types_.emplace(id, std::move(t)).second) {
            ThrowDecode("second definition of " + TypeIdText(id));
        }
    }

    // Checks the type of the record and of what is nested in it, then reads the value field by
    // field. The checks come first because the reading code takes strings, maps and records for
    // granted.
    void DecodeRepo(std::int64_t id, Cursor& c, Repo& repo) {
        const WireType& t = Record(id, "Repo");
        RequireCommonField(t, "Repo",
                           {"RootDir", "AssetID", "AssetTitle", "BaseIndex", "ServerURL"});
        for (const WireField& f : t.fields) {
            if (f.name == "RootDir" || f.name == "AssetID" || f.name == "AssetTitle" ||
                f.name == "ServerURL") {
                RequireString(f, "Repo");
            } else if (f.name == "BaseIndex") {
                CheckRevisionIndexType(f.type);
            }
        }
        // The 0 is the nesting depth of this record. The index inside it uses 1 and a dependency
        // 2, so that fields skipped there count on from the right level.
        DecodeFields(t, c, 0, [&](const WireField& f) {
            if (f.name == "RootDir") {
                repo.RootDir = c.ReadString();
            } else if (f.name == "AssetID") {
                repo.AssetID = c.ReadString();
            } else if (f.name == "AssetTitle") {
                repo.AssetTitle = c.ReadString();
            } else if (f.name == "ServerURL") {
                repo.ServerURL = c.ReadString();
            } else if (f.name == "BaseIndex") {
                DecodeRevisionIndex(f.type, c, repo.BaseIndex);
            } else {
                return false;
            }
            return true;
        });
    }

  private:
    // Type checks, done for the whole record type before any of its values is read, so that a
    // field of the wrong type fails even when the value leaves it out.
    void CheckRevisionIndexType(std::int64_t id) {
        const WireType& t = Record(id, "RevisionIndex");
        RequireCommonField(t, "RevisionIndex", {"RevisionId", "Files", "Deps"});
        for (const WireField& f : t.fields) {
            if (f.name == "RevisionId") {
                RequireString(f, "RevisionIndex");
            } else if (f.name == "Files") {
                const WireType& m = Map(f.type, "RevisionIndex.Files");
                if (m.key != kTypeString || m.elem != kTypeString) {
                    ThrowDecode("field RevisionIndex.Files is not a map of strings to strings");
                }
            } else if (f.name == "Deps") {
                const WireType& m = Map(f.type, "RevisionIndex.Deps");
                if (m.key != kTypeString)
                    ThrowDecode("field RevisionIndex.Deps has non-string keys");
                // The element type is checked here even if the map turns out to have no entries.
                CheckDepInfoType(m.elem);
            }
        }
    }

    void CheckDepInfoType(std::int64_t id) {
        const WireType& t = Record(id, "DepInfo");
        RequireCommonField(t, "DepInfo", {"Id", "RevisionId"});
        for (const WireField& f : t.fields) {
            if (f.name == "Id" || f.name == "RevisionId") RequireString(f, "DepInfo");
        }
    }

    void DecodeRevisionIndex(std::int64_t id, Cursor& c, RevisionIndex& index) {
        // A plain Get is enough: CheckRevisionIndexType has already made sure that id is a record
        // and that its maps have the expected key and element types.
        const WireType& t = Get(id);
        DecodeFields(t, c, 1, [&](const WireField& f) {
            if (f.name == "RevisionId") {
                index.RevisionId = c.ReadString();
            } else if (f.name == "Files") {
                const std::uint64_t n = c.ReadCount("map entry");
                for (std::uint64_t i = 0; i < n; ++i) {
                    // The key is read in a statement of its own because the order in which call
                    // arguments are evaluated is not fixed, and the key comes before its value in
                    // the stream. If a key is repeated, the last value wins.
                    std::string key = c.ReadString();
                    // Keys are stored in order: the end is the right place to look first.
                    index.Files.insert_or_assign(index.Files.end(), std::move(key), c.ReadString());
                }
            } else if (f.name == "Deps") {
                const std::int64_t elem = Get(f.type).elem;
                const std::uint64_t n = c.ReadCount("map entry");
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::string name = c.ReadString();
                    // A new DepInfo for each entry keeps fields left out of this one from taking
                    // over the values of the entry before. It also means that a dependency already
                    // in the index is replaced as a whole, not merged.
                    DepInfo dep;
                    DecodeDepInfo(elem, c, dep);
                    index.Deps.insert_or_assign(std::move(name), std::move(dep));
                }
            } else {
                return false;
            }
            return true;
        });
    }

    void DecodeDepInfo(std::int64_t id, Cursor& c, DepInfo& dep) {
        DecodeFields(Get(id), c, 2, [&](const WireField& f) {
            if (f.name == "Id") {
                dep.Id = c.ReadString();
            } else if (f.name == "RevisionId") {
                dep.RevisionId = c.ReadString();
            } else {
                return false;
            }
            return true;
        });
    }

    // Reads a record value of type t; decode(field) reads a field it knows and returns true,
    // or returns false to have it skipped.
    template <typename Decode>
    void DecodeFields(const WireType& t, Cursor& c, int depth, Decode decode) {
        // A value gives its fields only by number. The sender's own definition turns the number
        // into a name, so its fields may be numbered differently from ours.
        ReadRecord(c, t.fields.size(), [&](int field) {
            const WireField& f = t.fields[static_cast<std::size_t>(field)];
            if (!decode(f)) Skip(f.type, c, depth + 1);
        });
    }

    // Reads over one value of type id.
    void Skip(std::int64_t id, Cursor& c, int depth) {
        // A record type may contain itself, so the depth depends on the data and not on the
        // definitions. Depth 64 still passes; 65 is refused.
        if (depth > kMaxDepth) ThrowDecode("values nested too deeply");
        switch (id) {
            case kTypeBool:
            case kTypeInt:
            case kTypeUint:
            case kTypeFloat:
                // Each of these four takes one unsigned number in the stream, and its meaning does
                // not matter when reading past it.
                c.ReadUint();
                return;
            case kTypeBytes:
            case kTypeString:
                c.SkipBytes(c.ReadUint());
                return;
            case kTypeComplex:
                c.ReadUint();
                c.ReadUint();
                return;
            case kTypeInterface:
                // This applies to fields the reader does not know as well: decoding fails as soon
                // as a value carries one.
                ThrowDecode("fields of interface type are not supported");
            default:
                break;
        }
        // Reserved ids such as 9 also get this far and fail in Get as unknown, because Define
        // refuses anything below 64.
        const WireType& t = Get(id);
        switch (t.kind) {
            case Kind::Struct:
                ReadRecord(c, t.fields.size(), [&](int field) {
                    Skip(t.fields[static_cast<std::size_t>(field)].type, c, depth + 1);
                });
                return;
            case Kind::Map: {
                const std::uint64_t n = c.ReadCount("map entry");
                for (std::uint64_t i = 0; i < n; ++i) {
                    Skip(t.key, c, depth + 1);
                    Skip(t.elem, c, depth + 1);
                }
                return;
            }
            case Kind::Slice:
            case Kind::Array: {
                const std::uint64_t n = c.ReadCount("element");
                // An array value repeats its length, which must agree with the definition. The
                // negative case is tested before the cast, which would turn -1 into a huge count.
                if (t.kind == Kind::Array &&
                    (t.length < 0 || n != static_cast<std::uint64_t>(t.length))) {
                    ThrowDecode("array of " + std::to_string(n) +
                                " elements for a type of length " + std::to_string(t.length));
                }
                for (std::uint64_t i = 0; i < n; ++i) Skip(t.elem, c, depth + 1);
                return;
            }
            case Kind::External:
                c.SkipBytes(c.ReadUint());
                return;
        }
    }

    const WireType& Get(std::int64_t id) const {
        auto it = types_.find(id);
        if (it == types_.end()) ThrowDecode("unknown " + TypeIdText(id));
        return it->second;
    }

    const WireType& Record(std::int64_t id, std::string_view what) const {
        // Testing for ids below 64 first gives a built-in type this message, which says what was
        // expected, where Get would only call the id unknown. An undefined id from 64 up still
        // fails in Get.
        if (id < kFirstRecordTypeId || Get(id).kind != Kind::Struct) {
            ThrowDecode(std::string(what) + " is not a record in the stream (" + TypeIdText(id) +
                        ")");
        }
        return Get(id);
    }

    const WireType& Map(std::int64_t id, std::string_view what) const {
        if (id < kFirstRecordTypeId || Get(id).kind != Kind::Map) {
            ThrowDecode("field " + std::string(what) + " is not a map in the stream (" +
                        TypeIdText(id) + ")");
        }
        return Get(id);
    }

    static void RequireString(const WireField& f, std::string_view record) {
        // A byte string is refused here, although Skip reads over both in the same way.
        if (f.type != kTypeString) {
            ThrowDecode("field " + std::string(record) + "." + f.name +
                        " is not a string in the stream (" + TypeIdText(f.type) + ")");
        }
    }

    // A record type of the stream that shares no field with ours is another type altogether.
    static void RequireCommonField(const WireType& t, std::string_view record,
                                   std::initializer_list<std::string_view> names) {
        // One shared name is enough, since other fields may be missing or unknown. A type with no
        // fields at all is refused too.
        for (const WireField& f : t.fields) {
            for (std::string_view n : names) {
                if (f.name == n) return;
            }
        }
        ThrowDecode("record " + t.name + " of the stream has no field of " + std::string(record));
    }

    std::map<std::int64_t, WireType> types_;
};

// Where messages come from: a file or memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes; fewer only at the end of the input.
    virtual std::size_t Read(char* dst, std::size_t n) = 0;
    // An upper bound on the bytes still to come.
    virtual std::uint64_t Remaining() const = 0;
};

class MemorySource : public ByteSource {
  public:
    // Only a view is kept, so the bytes must outlive the source.
    explicit MemorySource(std::string_view data) : data_(data) {}
    std::size_t Read(char* dst, std::size_t n) override {
        n = std::min(n, data_.size());
        data_.copy(dst, n);
        // What stays in data_ is the unread rest, and its size is what Remaining reports.
        data_.remove_prefix(n);
        return n;
    }
    std::uint64_t Remaining() const override { return data_.size(); }

  private:
    std::string_view data_;
};

class FileSource : public ByteSource {
  public:
    // The descriptor is borrowed: this class does not close it, so the caller keeps it open while
    // reading. The path serves error messages only.
    FileSource(int fd, std::string path, std::uint64_t size)
        : fd_(fd), path_(std::move(path)), left_(size) {}
    std::size_t Read(char* dst, std::size_t n) override {
        std::size_t done = 0;
        // read may return fewer bytes than asked for before the end of the file, so the loop goes
        // on until n bytes are there or read returns 0. DecodeStream relies on this, as it takes a
        // short count for a stream that was cut off.
        while (done < n) {
            ssize_t got = ::read(fd_, dst + done, n - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                // An I/O error travels as a StreamError too, so it reaches the same catch in
                // ReadRepoDataFile as a decoding error.
                throw StreamError{ErrnoError("read", path_, errno).message(), {}};
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        // The file may have grown since its size was taken. Subtracting no more than left_ keeps
        // the unsigned counter at 0 instead of letting it wrap.
        left_ -= std::min<std::uint64_t>(left_, done);
        return done;
    }
    std::uint64_t Remaining() const override { return left_; }

  private:
    int fd_;
    std::string path_;
    std::uint64_t left_;
};

// Reads definitions until the first value message and decodes that value into repo.
void DecodeStream(ByteSource& src, Repo& repo) {
    Decoder decoder;
    bool first = true;
    std::string body;
    for (;;) {
        unsigned char lead = 0;
        if (src.Read(reinterpret_cast<char*>(&lead), 1) == 0) {
            // Only an end before the very first byte counts as empty input and gets this tag; a
            // later end is reported as a stream cut short.
            if (first) throw StreamError{"repo_data: end of input", kErrEndOfInput};
            ThrowUnexpectedEnd();  // definitions without a value
        }
        first = false;
        int following = 0;
        if (!stream::UintByteCount(lead, following)) ThrowDecode("invalid message length");
        // Without following bytes the lead byte is the length itself. Otherwise it is dropped and
        // the length is built from the following bytes, highest first: 1 and 44 give 1 * 256 + 44
        // = 300.
        std::uint64_t length = lead;
        if (following > 0) {
            unsigned char buf[8];
            if (src.Read(reinterpret_cast<char*>(buf), following) !=
                static_cast<std::size_t>(following)) {
                ThrowUnexpectedEnd();
            }
            length = 0;
            for (int i = 0; i < following; ++i) length = (length << 8) | buf[i];
        }
        if (length > kMaxMessageBytes)
            ThrowDecode("message of " + std::to_string(length) + " bytes is too large");
        // Checked before the resize, so a damaged length cannot make the buffer larger than what
        // the input still holds.
        if (length > src.Remaining()) ThrowUnexpectedEnd();
        // A message without a body has no type id to read and is passed over. As first is already
        // false, an input made only of such messages ends as cut short, not as empty.
        if (length == 0) continue;
        body.resize(length);
        if (src.Read(body.data(), length) != length) ThrowUnexpectedEnd();

        Cursor c(body);
        const std::int64_t id = ReadTypeId(c);
        if (id < 0) {
            // Message id -65 defines type 65. The definition must fill its message exactly, or the
            // message is refused.
            decoder.Define(-id, ReadDefinition(c));
            if (!c.empty()) ThrowDecode("extra data after the definition of " + TypeIdText(-id));
            continue;
        }
        if (id == 0) ThrowDecode("invalid type id 0");
        // The first value ends the reading, so the definitions it needs must stand before it.
        decoder.DecodeRepo(id, c, repo);
        return;
    }
}

}  // namespace

std::string EncodeRepoData(const Repo& repo, std::int64_t firstTypeId) {
    // Ids in the order the types are first described: a record before its fields' types, a
    // map after its key and element types.
    const std::int64_t repoId = firstTypeId;
    // With firstTypeId 64 the index is 65, the files map 66, DepInfo 67 and the dependency map 68.
    // The messages below go out as 64, 65, 66, 68, 67, so the ids are not in rising order there.
    const std::int64_t indexId = firstTypeId + 1;
    const std::int64_t filesId = firstTypeId + 2;
    const std::int64_t depInfoId = firstTypeId + 3;
    const std::int64_t depsId = firstTypeId + 4;

    // The field lists below fix the numbers used further down: ServerURL is fifth, hence field 4
    // in the value. A change to a list has to be made in the matching writer code as well,
    // including PutRevisionIndex.
    std::string out;
    // Each definition goes before those of the types it contains, in field order.
    PutMessage(out, StructDefinition(repoId, "Repo",
                                     {{"RootDir", kTypeString},
                                      {"AssetID", kTypeString},
                                      {"AssetTitle", kTypeString},
                                      {"BaseIndex", indexId},
                                      {"ServerURL", kTypeString}}));
    PutMessage(
        out, StructDefinition(indexId, "RevisionIndex",
                              {{"RevisionId", kTypeString}, {"Files", filesId}, {"Deps", depsId}}));
    PutMessage(out, MapDefinition(filesId, "FileKeyToSha256", kTypeString, kTypeString));
    PutMessage(out, MapDefinition(depsId, "DepNameToDepInfo", kTypeString, depInfoId));
    // Described first as a map element, which carries no name.
    PutMessage(out,
               StructDefinition(depInfoId, "", {{"Id", kTypeString}, {"RevisionId", kTypeString}}));

    // The value starts with the positive id of the Repo type. If RootDir and ServerURL are empty
    // and the other strings are set, the deltas of the outer record are 2, 1, 1 and the closing 0.
    Encoder value;
    value.PutInt(repoId);
    FieldWriter w(value);
    w.String(0, repo.RootDir);
    w.String(1, repo.AssetID);
    w.String(2, repo.AssetTitle);
    w.Begin(3);  // a nested record is always written
    PutRevisionIndex(value, repo.BaseIndex);
    w.String(4, repo.ServerURL);
    w.End();
    PutMessage(out, value.bytes());
    return out;
}

// The decoding code throws, and here a StreamError becomes an Error with the same message and tag.
// Other exceptions, such as a failed allocation, pass through to the caller.
Result<void> DecodeRepoData(std::string_view bytes, Repo& into) {
    MemorySource src(bytes);
    try {
        DecodeStream(src, into);
    } catch (const StreamError& e) {
        return Error(e.message, e.tag);
    }
    return cornice::Ok();
}

Result<void> ReadRepoDataFile(const std::string& path, Repo& into) {
    Result<ReadableFile> file = ReadableFile::Open(path);
    if (!file) return file.error();
    // src uses the descriptor of file, so file is declared first and outlives it. The size passed
    // here becomes the limit that message lengths are checked against.
    FileSource src(file->fd(), path, file->size());
    try {
        DecodeStream(src, into);
    } catch (const StreamError& e) {
        return Error(e.message, e.tag);
    }
    return cornice::Ok();
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view data) {
    Result<TempFile> tmp = TempFile::CreateFor(path);
    if (!tmp) return tmp.error();
    // A failed write returns before Commit, so incomplete data is not put in place of path.
    if (Result<void> w = tmp->Write(data); !w) return w;
    return tmp->Commit(/*syncToDisk=*/true);
}

}  // namespace services::repository
