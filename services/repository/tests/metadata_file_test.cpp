/*
 * Pins down the repo_data format from three sides: files of a reference encoder, bytes spelled out
 * by hand, and streams put together piece by piece. A stream is a row of length-prefixed messages:
 * type definitions, which carry a negative type id, then one value with a positive id. The writer
 * tests compare EncodeRepoData with exact bytes and read them back; the reader tests feed
 * DecodeRepoData unfamiliar or broken streams and check the error tag. The last group works on
 * real files in a temporary folder that each test creates and removes.
 */
#include "services/repository/metadata_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/stream_codec.h"
#include "services/repository/tests/missing_text.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using cornice::Result;
using stream::Encoder;

// Each fixture is a pair under this folder: name.repo_data holds the bytes and name.json the
// record or error they stand for. The build has to define the folder macro as a string literal.
const std::string kFixtures = std::string(CUBBO_FIXTURES_DIR) + "/repo_data/";

// Binary mode keeps the bytes as they are on systems that translate line ends. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// at() throws when a key is absent, so an incomplete fixture fails its test instead of yielding a
// half-filled record.
Repo RepoFromJson(const nlohmann::json& j) {
    Repo r;
    r.RootDir = j.at("RootDir");
    r.AssetID = j.at("AssetID");
    r.AssetTitle = j.at("AssetTitle");
    const auto& index = j.at("BaseIndex");
    r.BaseIndex.RevisionId = index.at("RevisionId");
    for (const auto& [k, v] : index.at("Files").items()) r.BaseIndex.Files[k] = v;
    for (const auto& [k, v] : index.at("Deps").items()) {
        r.BaseIndex.Deps[k] = DepInfo{v.at("Id"), v.at("RevisionId")};
    }
    r.ServerURL = j.at("ServerURL");
    return r;
}

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // The loop variable must be unsigned: as a signed char, 0xFF would be negative and c >> 4
    // would index before the table. Here it gives 15 and 15, so "ff ".
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// Builds a message from its body.
std::string Message(const std::string& body) {
    Encoder e;
    // The prefix counts the body alone, not itself. Lengths below 128 take one byte; a larger one
    // takes a byte with the negated count of bytes, then the number with its high byte first, so
    // 128 is FF 80.
    e.PutUint(body.size());
    return e.bytes() + body;
}

// ---------------------------------------------------------------------------------------
// Files of the reference encoder

struct FixtureCase {
    std::string name;
    std::string_view errorTag;  // empty when the file must read
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ReadsAsItsJsonSays) {
    const FixtureCase& c = GetParam();
    const auto expected = nlohmann::json::parse(ReadAll(kFixtures + c.name + ".json"));
    Repo got;
    Result<void> r = ReadRepoDataFile(kFixtures + c.name + ".repo_data", got);
    if (!c.errorTag.empty()) {
        // The JSON must call the file bad too, so this table and the fixture cannot disagree
        // unnoticed.
        ASSERT_TRUE(expected.value("error", false));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(c.errorTag)) << r.error().message();
        // The JSON of a bad file describes an error, so there is no record to compare.
        return;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(got, RepoFromJson(expected));

    // The same bytes from memory give the same record.
    Repo fromMemory;
    ASSERT_TRUE(DecodeRepoData(ReadAll(kFixtures + c.name + ".repo_data"), fromMemory));
    EXPECT_EQ(fromMemory, got);
}

INSTANTIATE_TEST_SUITE_P(RepoData, FixtureTest,
                         ::testing::Values(FixtureCase{"minimal", {}}, FixtureCase{"worked", {}},
                                           FixtureCase{"no-title", {}}, FixtureCase{"no-root", {}},
                                           FixtureCase{"many-files", {}},
                                           FixtureCase{"extra-int", {}},
                                           FixtureCase{"bad-truncated", kErrUnexpectedEnd},
                                           FixtureCase{"bad-empty", kErrEndOfInput}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "no-title" becomes "no_title".
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (ch == '-') ch = '_';
                             }
                             return n;
                         });

TEST(MetadataWriter, ReproducesReferenceFilesWhenNumberingFrom65) {
    for (const char* name : {"minimal", "worked", "no-title", "no-root"}) {
        SCOPED_TRACE(name);
        const Repo repo = RepoFromJson(nlohmann::json::parse(ReadAll(kFixtures + name + ".json")));
        const std::string want = ReadAll(kFixtures + name + ".repo_data");
        // The second argument is the id of the first type. Ids are signed numbers, doubled on the
        // wire, with negatives complemented first: -64 becomes 127, the single byte 7F, but -65
        // becomes 129, the two bytes FF 81. Starting at 65 instead of 64 therefore changes message
        // lengths as well as ids.
        const std::string got = EncodeRepoData(repo, 65);
        EXPECT_EQ(Hex(got), Hex(want));
    }
}

TEST(MetadataWriter, ManyFilesReadBackEqual) {
    const Repo repo = RepoFromJson(nlohmann::json::parse(ReadAll(kFixtures + "many-files.json")));
    // Guards the length check below, which means something only while the fixture is this large.
    ASSERT_EQ(repo.BaseIndex.Files.size(), 3000u);
    const std::string bytes = EncodeRepoData(repo);
    // The value message is over 65535 bytes: its length takes FD and three bytes.
    EXPECT_NE(bytes.find(std::string("\xFD\x03", 2)), std::string::npos);
    Repo back;
    ASSERT_TRUE(DecodeRepoData(bytes, back));
    EXPECT_EQ(back, repo);
}

// ---------------------------------------------------------------------------------------
// Our own bytes

// The five definitions our writer sends, spelled out byte by byte.
std::string Definitions() {
    // The s suffix on each literal is essential: it keeps the 00 bytes, where a plain C string
    // would end at the first one.
    std::string s;
    // Length 0x55 is 85 bytes, and 7F is id -64, which defines type 64. Fields are written as the
    // distance from the previous one, counting from before the first: 03 picks the record kind, 01
    // its common part, 01 the name. FF 80 is the id 64, 00 ends the common part, and 01 05 opens a
    // list of five fields.
    s += "\x55\x7F\x03\x01\x01\x04Repo\x01\xFF\x80\x00\x01\x05"s;
    s += "\x01\x07RootDir\x01\x0C\x00"s;
    // The literal is split because a hex escape takes every hex digit that follows: "\x07A" would
    // be read as one escape. The same holds for names starting with B, D or F. The 0C after a
    // field name is type 6, string.
    s += "\x01\x07"s
         "AssetID\x01\x0C\x00"s;
    s += "\x01\x0A"s
         "AssetTitle\x01\x0C\x00"s;
    s += "\x01\x09"s
         "BaseIndex\x01\xFF\x82\x00"s;
    s += "\x01\x09"s
         "ServerURL\x01\x0C\x00"s;
    s += "\x00\x00"s;
    // FF 81 is -65 and FF 82 is 65, the id that the BaseIndex field above refers to. A type may
    // thus be used before it is defined.
    s += "\x3F\xFF\x81\x03\x01\x01\x0DRevisionIndex\x01\xFF\x82\x00\x01\x03"s;
    s += "\x01\x0ARevisionId\x01\x0C\x00"s;
    s += "\x01\x05"s
         "Files\x01\xFF\x84\x00"s;
    s += "\x01\x04"s
         "Deps\x01\xFF\x88\x00"s;
    s += "\x00\x00"s;
    // 04 picks the map kind. The two 0C are its key and element types, both string.
    s += "\x1F\xFF\x83\x04\x01\x01\x0F"s
         "FileKeyToSha256\x01\xFF\x84\x00\x01\x0C\x01\x0C\x00\x00"s;
    // This is type 68, and its elements have type 67 (FF 86), which the next message defines. The
    // order 64, 65, 66, 68, 67 is part of the expected bytes.
    s += "\x21\xFF\x87\x04\x01\x01\x10"s
         "DepNameToDepInfo\x01\xFF\x88\x00\x01\x0C\x01\xFF\x86\x00\x00"s;
    // This type has no name: the 02 after the 01 steps over the name straight to the id.
    s += "\x22\xFF\x85\x03\x01\x02\xFF\x86\x00\x01\x02"s;
    s += "\x01\x02Id\x01\x0C\x00"s;
    s += "\x01\x0ARevisionId\x01\x0C\x00"s;
    s += "\x00\x00"s;
    return s;
}

const std::string kLogoSha = "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d";

// Every field has a non-empty value here, so each one is written and each step between fields is
// 01. The expected bytes below depend on these exact values.
Repo WorkedExample() {
    Repo r = newRepo("/w/Logo");
    r.AssetID = "a1";
    r.AssetTitle = "Logo";
    r.BaseIndex.RevisionId = "r2";
    r.BaseIndex.Files["/logo.svg"] = kLogoSha;
    r.BaseIndex.Deps["Icons"] = DepInfo{"a7", "r9"};
    r.ServerURL = "http://127.0.0.1:8080";
    return r;
}

TEST(MetadataWriter, WorkedExampleByteForByte) {
    // FF 91 is the body length, 145, and FF 80 is type 64. The body starts at the type id.
    std::string value = "\xFF\x91\xFF\x80"s;
    value +=
        "\x01\x07/w/Logo\x01\x02"s
        "a1\x01\x04Logo"s;
    value += "\x01"s;  // BaseIndex
    value += "\x01\x02r2"s;
    // After the step to Files come the entry count 1, the key length 9 and the key. 0x40 is 64,
    // the length of the hash text.
    value += "\x01\x01\x09/logo.svg\x40"s + kLogoSha;
    value +=
        "\x01\x01\x05Icons\x01\x02"s
        "a7\x01\x02r9\x00"s;
    // Closes BaseIndex. The 00 that ends the dependency record is in the line before, and the one
    // that ends Repo follows ServerURL.
    value += "\x00"s;
    value += "\x01\x15http://127.0.0.1:8080\x00"s;
    ASSERT_EQ(value.size(), 2u + 145u);

    const std::string bytes = EncodeRepoData(WorkedExample());
    EXPECT_EQ(Hex(bytes), Hex(Definitions() + value));
    EXPECT_EQ(bytes.substr(0, 10), "\x55\x7F\x03\x01\x01\x04Repo"s);
}

TEST(MetadataWriter, MinimalValueIs18Bytes) {
    const std::string bytes = EncodeRepoData(newRepo("/w/Logo"));
    // From RootDir, 03 steps over AssetID and AssetTitle to BaseIndex. Inside it, 02 steps over
    // the empty RevisionId to Files. Unlike empty strings, empty maps are written, with a count of
    // 0: 02 00 for Files and 01 00 for Deps. Two 00 close the two records.
    const std::string value = "\x12\xFF\x80\x01\x07/w/Logo\x03\x02\x00\x01\x00\x00\x00"s;
    ASSERT_EQ(value.size(), 19u);  // the length byte and the 18-byte body
    EXPECT_EQ(Hex(bytes), Hex(Definitions() + value));
}

TEST(MetadataWriter, LeavesOutEmptyStringsWithDeltasFromTheLastFieldWritten) {
    Repo r = newRepo("");
    r.AssetTitle = "T";
    r.BaseIndex.Deps["d"] = DepInfo{"", "rev"};
    const std::string bytes = EncodeRepoData(r);
    // AssetTitle is field 2 after nothing: delta 3. The dependency record skips Id: delta 2.
    const std::string value =
        "\xFF\x80\x03\x01T\x01\x02\x00\x01\x01\x01\x64\x02\x03rev\x00\x00\x00"s;
    // The extra 1 steps over the length prefix, a single byte because this body has only 20 bytes.
    EXPECT_EQ(Hex(bytes.substr(Definitions().size() + 1)), Hex(value));
}

TEST(MetadataWriter, LengthPrefixGrowsWithTheValue) {
    struct Case {
        std::size_t titleLength;
        // A title of 107 gives 18 + 1 + 1 + 107 = 127, the last length that fits one byte, and 108
        // gives 128, written FF 80. A title of 300 needs three bytes for its own length: 18 + 1 +
        // 3 + 300 = 322, which is 0x142, written FE 01 42.
        std::string prefix;  // first bytes of the value message
    };
    // Value body = 18 bytes of the minimal value + 2 + title length (delta, length byte(s)).
    for (const Case& c : {Case{107, "\x7F"s}, Case{108, "\xFF\x80"s}, Case{300, "\xFE\x01\x42"s}}) {
        SCOPED_TRACE(c.titleLength);
        Repo r = newRepo("/w/Logo");
        r.AssetTitle.assign(c.titleLength, 'x');
        const std::string bytes = EncodeRepoData(r);
        EXPECT_EQ(Hex(bytes.substr(Definitions().size(), c.prefix.size())), Hex(c.prefix));
        Repo back;
        ASSERT_TRUE(DecodeRepoData(bytes, back));
        EXPECT_EQ(back, r);
    }
}

TEST(MetadataWriter, RecordsReadBackEqual) {
    std::vector<Repo> repos;
    repos.push_back(newRepo(""));
    repos.push_back(newRepo("/w/Logo"));
    repos.push_back(WorkedExample());
    Repo big = WorkedExample();
    // Over 65535 bytes, so the title's own length needs three bytes after its count byte.
    big.AssetTitle = "Tête \xE2\x9C\x93 " + std::string(70000, 'y');
    for (int i = 0; i < 200; ++i) {
        big.BaseIndex.Files["/d/f" + std::to_string(i)] = std::to_string(i);
        // Every odd entry has an empty Id, so records with and without that field alternate in one
        // map.
        big.BaseIndex.Deps["dep" + std::to_string(i)] = DepInfo{i % 2 ? "" : "id", "r"};
    }
    // An empty hash or an empty name is still an entry. Only record fields are left out when
    // empty; map keys and elements are not, or the map would come back smaller.
    big.BaseIndex.Files["/empty-hash"] = "";
    big.BaseIndex.Deps[""] = DepInfo{};
    repos.push_back(big);
    // These ids cross the size steps of a number: 64 and 65 take two bytes, 1000 becomes 2000 and
    // takes three, and 1 << 20 takes four.
    for (std::int64_t first : {64, 65, 1000, 1 << 20}) {
        for (const Repo& r : repos) {
            SCOPED_TRACE(first);
            Repo back;
            Result<void> read = DecodeRepoData(EncodeRepoData(r, first), back);
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(back, r);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The general reader

// Definitions of a free-form stream, for the reader's tests.
struct StreamBuilder {
    std::string bytes;

    // Appends the definition of a record type. The messages land in the order of the calls, so a
    // caller can define a type after its first use. The name is written even when empty, as a zero
    // length.
    void Struct(std::int64_t id, std::string_view name,
                std::vector<std::pair<std::string, std::int64_t>> fields) {
        Encoder e;
        e.PutInt(-id);
        e.PutUint(3);
        e.PutUint(1);
        e.PutUint(1);
        e.PutString(name);
        e.PutUint(1);
        e.PutInt(id);
        e.PutUint(0);
        e.PutUint(1);
        e.PutUint(fields.size());
        for (const auto& [n, t] : fields) {
            e.PutUint(1);
            e.PutString(n);
            e.PutUint(1);
            e.PutInt(t);
            e.PutUint(0);
        }
        e.PutUint(0);
        e.PutUint(0);
        bytes += Message(e.bytes());
    }
    // kind: 1 slice, 3 map (key used), 0 array (length used), 4 externally encoded
    void Other(int kind, std::int64_t id, std::int64_t elem, std::int64_t keyOrLength = 0) {
        Encoder e;
        e.PutInt(-id);
        // The kinds are fields of the definition in the order array, slice, record, map, external,
        // so kind + 1 is the step from before the first: 1 for an array, 4 for a map.
        e.PutUint(kind + 1);
        e.PutUint(1);  // common part, no name
        e.PutUint(2);
        e.PutInt(id);
        e.PutUint(0);
        // A map sends its key type before its element type, while an array sends its element type
        // before its length. The externally encoded kind has just the common part.
        if (kind == 3) {
            e.PutUint(1);
            e.PutInt(keyOrLength);
            e.PutUint(1);
            e.PutInt(elem);
        } else if (kind == 0 || kind == 1) {
            e.PutUint(1);
            e.PutInt(elem);
            if (kind == 0) {
                e.PutUint(1);
                e.PutInt(keyOrLength);
            }
        }
        e.PutUint(0);
        e.PutUint(0);
        bytes += Message(e.bytes());
    }
    // Adds the type id and the length; the record must bring its own closing 00.
    void Value(std::int64_t id, const std::string& record) {
        Encoder e;
        e.PutInt(id);
        bytes += Message(e.bytes() + record);
    }
};

std::string Str(std::string_view s) {
    Encoder e;
    e.PutString(s);
    return e.bytes();
}
std::string Uint(std::uint64_t v) {
    Encoder e;
    e.PutUint(v);
    return e.bytes();
}

// A Repo type (ids in any order, here from 100 down) whose field 1 is `extraType`, with a value
// holding RootDir, that extra field's bytes, and a BaseIndex with one file.
std::string RepoWithExtraField(StreamBuilder& b, std::int64_t extraType,
                               const std::string& extraBytes) {
    // The fields come in another order than the writer's, with a stranger among them, so the
    // reader has to match them by name and not by position.
    b.Struct(100, "Repo",
             {{"RootDir", 6}, {"Extra", extraType}, {"BaseIndex", 90}, {"AssetTitle", 6}});
    b.Struct(90, "RevisionIndex", {{"Files", 80}, {"Unknown", 2}});
    b.Other(3, 80, 6, 6);
    std::string value = "\x01"s + Str("/r") + "\x01"s + extraBytes + "\x01"s;
    // One file entry, then the Unknown integer, one byte 7F, then the end of BaseIndex. The title
    // that follows can only be read if both unknown fields were skipped to the exact byte.
    value += "\x01"s + Uint(1) + Str("/k") + Str("h") + "\x01"s + "\x7F"s + "\x00"s;
    value += "\x01"s + Str("Title") + "\x00"s;
    b.Value(100, value);
    return b.bytes;
}

TEST(MetadataReader, SkipsUnknownFieldsOfEveryDescribableKind) {
    struct Case {
        std::string name;
        // Runs before Repo is defined, so the definitions it adds come first in the stream.
        std::function<std::int64_t(StreamBuilder&)> define;  // returns the extra field's type
        std::string bytes;
    };
    // In "record", A is "a" and B is a count of 3 with 02 04 06, the signed forms of 1, 2 and 3.
    // In "map of records", k1 holds X = 5 and k2 is a bare 00, a record with all its fields left
    // out. In "array of uint", FF 80 is the third element, 128.
    const std::vector<Case> cases = {
        {"bool", [](StreamBuilder&) { return 1; }, "\x01"s},
        {"int", [](StreamBuilder&) { return 2; }, "\xFE\x12\x34"s},
        {"uint", [](StreamBuilder&) { return 3; }, "\xF8\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"float", [](StreamBuilder&) { return 4; }, "\xFE\xF0\x3F"s},
        {"bytes", [](StreamBuilder&) { return 5; }, Str("\x00\x01\x02"s)},
        {"string", [](StreamBuilder&) { return 6; }, Str("ignored")},
        {"complex", [](StreamBuilder&) { return 7; }, "\xFE\xF0\x3F\x00"s},
        {"record",
         [](StreamBuilder& b) {
             b.Struct(70, "Inner", {{"A", 6}, {"B", 71}});
             b.Other(1, 71, 2);  // slice of int
             return 70;
         },
         "\x01"s + Str("a") + "\x01\x03\x02\x04\x06\x00"s},
        {"map of records",
         [](StreamBuilder& b) {
             b.Other(3, 72, 73, 6);
             b.Struct(73, "", {{"X", 3}});
             return 72;
         },
         "\x02"s + Str("k1") + "\x01\x05\x00"s + Str("k2") + "\x00"s},
        {"slice of strings",
         [](StreamBuilder& b) {
             b.Other(1, 74, 6);
             return 74;
         },
         "\x02"s + Str("x") + Str("")},
        {"array of uint",
         [](StreamBuilder& b) {
             b.Other(0, 75, 3, 3);
             return 75;
         },
         "\x03\x01\x02\xFF\x80"s},
        {"externally encoded",
         [](StreamBuilder& b) {
             b.Other(4, 76, 0);
             return 76;
         },
         Str("opaque")},
        {"defined after use", [](StreamBuilder&) { return 110; }, "\x01"s + Str("late") + "\x00"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuilder b;
        const std::int64_t type = c.define(b);
        if (c.name == "defined after use") {
            RepoWithExtraField(b, type, c.bytes);
            // Move the value to the end, after a definition of 110.
            StreamBuilder defs;
            defs.Struct(110, "Late", {{"S", 6}});
            // FF C8 is type id 100, which also occurs in the definition of Repo, so the search
            // runs from the end to hit the value message. The 1 steps back over its length byte.
            // Definition 110 then sits between the others and the value, since a type must be
            // known by the time a value uses it.
            const std::size_t valueStart = b.bytes.rfind("\xFF\xC8"s) - 1;
            b.bytes = b.bytes.substr(0, valueStart) + defs.bytes + b.bytes.substr(valueStart);
        } else {
            RepoWithExtraField(b, type, c.bytes);
        }
        Repo got;
        Result<void> r = DecodeRepoData(b.bytes, got);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(got.RootDir, "/r");
        EXPECT_EQ(got.AssetTitle, "Title");
        EXPECT_EQ(got.BaseIndex.Files, (FileKeyToSha256{{"/k", "h"}}));
        EXPECT_TRUE(got.BaseIndex.Deps.empty());
    }
}

TEST(MetadataReader, LeftOutFieldsKeepTheirValues) {
    StreamBuilder b;
    b.Struct(64, "Repo", {{"AssetID", 6}});
    b.Value(64, "\x01"s + Str("id") + "\x00"s);
    Repo r = newRepo("/kept");
    // The stream has no BaseIndex at all, so this entry must survive: decoding fills in what it
    // finds and does not reset the record first. A caller who wants a clean result has to pass a
    // fresh Repo.
    r.BaseIndex.Files["/already"] = "x";
    ASSERT_TRUE(DecodeRepoData(b.bytes, r));
    EXPECT_EQ(r.RootDir, "/kept");
    EXPECT_EQ(r.AssetID, "id");
    EXPECT_EQ(r.BaseIndex.Files.size(), 1u);
}

TEST(MetadataReader, IgnoresBytesAfterTheValue) {
    Repo r;
    // Read as another message, the tail would announce 32 bytes with only 7 left, so success shows
    // that reading stops after the first value.
    ASSERT_TRUE(DecodeRepoData(EncodeRepoData(newRepo("/a")) + "\xFF garbage"s, r));
    EXPECT_EQ(r.RootDir, "/a");
}

TEST(MetadataReader, RejectsMalformedStreams) {
    // The cuts further down are taken from this complete stream.
    const std::string good = EncodeRepoData(WorkedExample());
    const std::string defs = Definitions();
    struct Case {
        std::string name;
        std::string bytes;
        std::string_view tag;
    };
    auto valueOf = [](std::int64_t id, const std::string& record) {
        StreamBuilder b;
        b.Value(id, record);
        return b.bytes;
    };
    // "repeated definition" takes the first 0x56 bytes, the length byte and the 85 bytes of Repo,
    // and sends them twice. In "field number out of range", 06 points at field 5, while Repo has 0
    // to 4. In "map count beyond the data", 04 and 02 lead to Files, which then claims 65535
    // entries. "message longer than the file" promises 16 bytes and has one.
    std::vector<Case> cases = {
        {"value of an undefined type", valueOf(64, "\x00"s), kErrDecode},
        {"value of type id 0", valueOf(0, "\x00"s), kErrDecode},
        {"value of a built-in type", valueOf(6, Str("x")), kErrDecode},
        {"definitions only", defs, kErrUnexpectedEnd},
        {"cut inside a length", "\xFE\x01"s, kErrUnexpectedEnd},
        {"message longer than the file", "\x10\x7F"s, kErrUnexpectedEnd},
        {"invalid length byte", "\x90"s, kErrDecode},
        {"huge message length", "\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, kErrDecode},
        {"repeated definition", defs.substr(0, 0x56) + defs, kErrDecode},
        {"map count beyond the data", defs + valueOf(64, "\x04\x02\xFE\xFF\xFF"s), kErrDecode},
        {"string length beyond the data", defs + valueOf(64, "\x01\xFE\x01\x00/w"s), kErrDecode},
        {"field number out of range", defs + valueOf(64, "\x06\x00"s), kErrDecode},
        {"record never ends", defs + valueOf(64, "\x01\x02/w"s), kErrUnexpectedEnd},
    };
    {
        StreamBuilder b;
        // 63 is one below the lowest id that a stream may define.
        b.Struct(63, "Repo", {{"RootDir", 6}});
        cases.push_back({"definition below 64", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        // RootDir is declared as an integer, and the value is an empty record that never sends it.
        // The mismatch must be found from the definitions, not on reaching the field.
        b.Struct(64, "Repo", {{"RootDir", 2}});
        b.Value(64, "\x00"s);
        cases.push_back({"known string field of another type", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        b.Struct(64, "Repo", {{"BaseIndex", 6}});
        b.Value(64, "\x00"s);
        cases.push_back({"record field that is a string", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        b.Struct(64, "Repo", {{"BaseIndex", 65}});
        b.Struct(65, "RevisionIndex", {{"Files", 66}});
        // The key type is right and only the element type, 2 instead of 6, is wrong, so both have
        // to be checked.
        b.Other(3, 66, 2, 6);
        b.Value(64, "\x00"s);
        cases.push_back({"map of the wrong element type", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        // Without this refusal, a stream of some unrelated type would read as a successful but
        // empty result.
        b.Struct(64, "Other", {{"Name", 6}});
        b.Value(64, "\x00"s);
        cases.push_back({"record with no field in common", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        b.Struct(64, "Repo", {{"RootDir", 6}, {"X", 8}});
        b.Value(64, "\x02\x00"s);
        cases.push_back({"interface field", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        b.Struct(64, "Repo", {{"RootDir", 6}, {"X", 65}});
        // The type fixes the length at 2, while the value below claims 3 elements and does supply
        // them. The count alone is at fault.
        b.Other(0, 65, 3, 2);
        b.Value(64, "\x02\x03\x01\x01\x01\x00"s);
        cases.push_back({"array of the wrong length", b.bytes, kErrDecode});
    }
    {
        StreamBuilder b;
        b.Struct(64, "Repo", {{"RootDir", 6}, {"X", 65}});
        b.Struct(65, "Self", {{"S", 65}});
        std::string value = "\x02"s;
        // Each 01 opens one more record inside the last, 500 deep with no end marker. The expected
        // tag is kErrDecode and not kErrUnexpectedEnd, so the reader must stop at a nesting limit
        // before the data runs out.
        for (int i = 0; i < 500; ++i) value += "\x01"s;
        b.Value(64, value);
        cases.push_back({"records nested without end", b.bytes, kErrDecode});
    }
    {
        // A definition describing two kinds at once.
        Encoder e;
        e.PutInt(-64);
        e.PutUint(2);  // slice
        e.PutUint(2);
        e.PutInt(6);
        e.PutUint(0);
        // Second step of 2, from the slice at position 2 to the map at position 4. The map part is
        // empty, but its presence is enough to make the definition ambiguous.
        e.PutUint(2);  // map
        e.PutUint(0);
        e.PutUint(0);
        cases.push_back({"definition of two kinds", Message(e.bytes()), kErrDecode});
    }
    // The first cut loses just the last end marker and the second falls inside the value message.
    // A cut at 1 leaves a lone length byte, and one at 90 ends inside the second definition, as
    // the first message takes 86 bytes.
    for (std::size_t cut : {good.size() - 1, good.size() - 40, std::size_t{1}, std::size_t{90}}) {
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), kErrUnexpectedEnd});
    }
    // No bytes at all has its own tag, so a caller can tell an empty file from a cut one.
    cases.push_back({"empty", "", kErrEndOfInput});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        Result<void> read = DecodeRepoData(c.bytes, r);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().Is(c.tag)) << read.error().message();
        // rfind from position 0 is a test for the start of the text: it looks nowhere else.
        EXPECT_EQ(read.error().message().rfind("repo_data: ", 0), 0u) << read.error().message();
    }
}

// ---------------------------------------------------------------------------------------
// The file

class MetadataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::cubbo::testsupport::MakeTempDir("metadata_file_test_");
    }
    void TearDown() override { ::cubbo::testsupport::RemoveAll(dir_.string()); }
    fs::path dir_;
};

TEST_F(MetadataFileTest, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const std::string path = (dir_ / "repo_data").string();
    Repo big = WorkedExample();
    big.AssetTitle.assign(5000, 't');
    // The longer record goes first, so bytes left over from it would show up in the comparison
    // after the second write.
    ASSERT_TRUE(WriteFileAtomically(path, EncodeRepoData(big)));
    ASSERT_TRUE(WriteFileAtomically(path, EncodeRepoData(newRepo("/w/Logo"))));
    EXPECT_EQ(ReadAll(path), EncodeRepoData(newRepo("/w/Logo")));
    // Exactly one entry in the folder, repo_data itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

#ifndef _WIN32
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // file must end up as 0644, the mode of a plainly created file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(MetadataFileTest, WriteIntoMissingFolderFails) {
    // The writer does not create folders on the way to the file.
    Result<void> r = WriteFileAtomically((dir_ / "missing" / "repo_data").string(), "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(testing::MissingText()), std::string::npos);
}

TEST_F(MetadataFileTest, ReadErrorsOfTheFileSystem) {
    Repo r;
    Result<void> missing = ReadRepoDataFile((dir_ / "nothing").string(), r);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find(testing::MissingText()), std::string::npos);
    // Only the failure is checked for a folder, not its wording.
    Result<void> folder = ReadRepoDataFile(dir_.string(), r);
    ASSERT_FALSE(folder);
#ifndef _WIN32
    // A named pipe with no writer fails at once instead of waiting for one.
    const fs::path pipe = dir_ / "pipe";
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that waited
    // would hang this test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Result<void> fifo = ReadRepoDataFile(pipe.string(), r);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "read " + pipe.string() + ": not a regular file");
#endif
}

}  // namespace
}  // namespace services::repository
