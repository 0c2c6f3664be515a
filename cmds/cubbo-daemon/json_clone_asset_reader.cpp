// Reads one JSON value into a CloneAsset: the whole value is checked for syntax first (data after
// it is ignored), then the members of a top-level object are matched to "name" and "serverUrl"
// without regard to letter case. Errors carry the byte offsets a client can use to find them.

#include <cstdio>
#include <optional>
#include <string>

#include "cmds/cubbo-daemon/clone_asset_binding.h"
#include "cornice/core/hex.h"

namespace cubbo_daemon {
namespace {

// Deep enough for any real request, shallow enough for a worker thread's stack (even under
// sanitizers, whose frames are larger).
constexpr int kMaxDepth = 1000;

struct SyntaxError {
    std::string message;
    std::size_t offset;  // counts the offending byte
};

// A well-formed value of the wrong kind. Unlike a SyntaxError it does not stop the reading, and it
// is reported only when the rest of the value parses.
struct TypeError {
    std::string expected;
    std::string got;
    std::string field;
    std::size_t offset;
};

// A byte as it is shown inside an error: 'x', or an escape for bytes that are not printable.
std::string quoteChar(unsigned char c) {
    // Both quote characters come before the printable range, which would otherwise show a single
    // quote as three bare quotes in a row.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
    switch (c) {
        case '\a':
            return "'\\a'";
        case '\b':
            return "'\\b'";
        case '\f':
            return "'\\f'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\t':
            return "'\\t'";
        case '\v':
            return "'\\v'";
        default:
            break;
    }
    char buffer[16];
    if (c < 0x80) {
        std::snprintf(buffer, sizeof buffer, "'\\x%02x'", c);
    } else if (c < 0xa0) {
        std::snprintf(buffer, sizeof buffer, "'\\u%04x'", c);
    } else {
        // The byte read as the code point of the same value, in UTF-8.
        buffer[0] = '\'';
        // For 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, which is U+00E9 in
        // UTF-8.
        buffer[1] = static_cast<char>(0xC0 | (c >> 6));
        buffer[2] = static_cast<char>(0x80 | (c & 0x3F));
        buffer[3] = '\'';
        buffer[4] = '\0';
    }
    return buffer;
}

// Folds only A to Z, so "NAME" equals "name" while bytes outside ASCII must match exactly. The
// length check also keeps b[i] in range.
bool asciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; readString() replaces those first.
// For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Kinds of JSON values, named as type errors name them.
enum class Kind { Null, Bool, Number, String, Array, Object };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "value";
}

// A recursive descent reader that goes through the text once. Errors are kept as state rather than
// returned: after each nested read the caller asks failed() and unwinds. Position and errors are
// not reset, so one Reader serves one read(), and the viewed text must outlive it.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads the first value; fills `target` from a top-level object.
    std::optional<HttpFailure> read(CloneAsset& target) {
        skipSpace();
        // An empty or all-space body is told apart from a value cut short, which gives "unexpected
        // EOF" below.
        if (pos_ >= text_.size()) return HttpFailure{400, "EOF"};
        std::optional<Kind> topKind = readTopLevel(target);
        // Errors in the text itself go before type errors: {"name":1 without its closing brace
        // notes a type error for the number, yet the answer is "unexpected EOF".
        if (syntax_) {
            return HttpFailure{400, "Syntax error: offset=" + std::to_string(syntax_->offset) +
                                        ", error=" + syntax_->message};
        }
        if (unexpectedEnd_) return HttpFailure{400, "unexpected EOF"};
        // A top-level null is accepted and leaves the target as it was. A body of 5 is refused
        // with expected=CloneAsset, got=number, offset=1.
        if (topKind && *topKind != Kind::Object && *topKind != Kind::Null && !typeError_) {
            typeError_ = TypeError{"CloneAsset", kindName(*topKind), "", topOffset_};
        }
        if (typeError_) {
            return HttpFailure{400, "Unmarshal type error: expected=" + typeError_->expected +
                                        ", got=" + typeError_->got +
                                        ", field=" + typeError_->field +
                                        ", offset=" + std::to_string(typeError_->offset)};
        }
        return std::nullopt;
    }

  private:
    // Leaves out typeError_ on purpose, so that reading goes on after a wrong kind and can still
    // find a syntax error further along.
    bool failed() const { return syntax_.has_value() || unexpectedEnd_; }

    void fail(std::string context) {
        // The first error stays; later calls while unwinding must not replace it.
        if (failed()) return;
        // No byte is left to blame, so this counts as a cut-off value. Callers can therefore use
        // fail() for a wrong byte and a missing one alike.
        if (pos_ >= text_.size()) {
            unexpectedEnd_ = true;
            return;
        }
        // The offset is one more than the index: {x} fails at index 1 and reports offset 2.
        syntax_ =
            SyntaxError{"invalid character " + quoteChar(static_cast<unsigned char>(text_[pos_])) +
                            " " + context,
                        pos_ + 1};
    }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Expects pos_ on a byte, which read() has checked. Only this method passes a target on, so a
    // "name" inside a nested object is never stored.
    std::optional<Kind> readTopLevel(CloneAsset& target) {
        if (text_[pos_] == '{') {
            ++pos_;
            topOffset_ = pos_;
            readObjectMembers(&target, 1);
            return failed() ? std::nullopt : std::optional<Kind>(Kind::Object);
        }
        std::optional<Kind> kind = readValue(nullptr, 1);
        // For a string, number or literal the reported offset lies just past the value: a body of
        // true gives 4.
        topOffset_ = pos_;
        if (kind == Kind::Array) topOffset_ = arrayStart_;
        return kind;
    }

    // Reads any value. When `into` is set the value is a member of the top-level object and a
    // string is stored there; other kinds are type errors (null leaves the field alone).
    std::optional<Kind> readValue(std::string* into, int depth, const char* field = "") {
        skipSpace();
        if (pos_ >= text_.size()) {
            unexpectedEnd_ = true;
            return std::nullopt;
        }
        // Checked before going deeper, since each level of nesting uses more stack. The error is
        // set directly because the byte itself is not invalid.
        if (depth > kMaxDepth) {
            syntax_ = SyntaxError{"exceeded max depth", pos_ + 1};
            return std::nullopt;
        }
        const char c = text_[pos_];
        std::optional<Kind> kind;
        if (c == '{') {
            ++pos_;
            // Noted before the members are read, while pos_ is still just past the brace:
            // {"name":{}} reports offset 9.
            noteTypeError(into, Kind::Object, field, pos_);
            readObjectMembers(nullptr, depth + 1);
            kind = Kind::Object;
        } else if (c == '[') {
            ++pos_;
            arrayStart_ = pos_;
            noteTypeError(into, Kind::Array, field, pos_);
            readArray(depth + 1);
            kind = Kind::Array;
        } else if (c == '"') {
            std::string value;
            readString(value);
            // Decoding goes to a local string first, so a broken string does not reach the field.
            // A repeated key overwrites: {"name":"a","NAME":"b"} ends with "b".
            if (!failed() && into != nullptr) *into = value;
            kind = Kind::String;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            readNumber();
            // Noted after the digits, so the offset is the end of the number: {"name":12} reports
            // 10. If the number was malformed, read() reports the syntax error instead.
            noteTypeError(into, Kind::Number, field, pos_);
            kind = Kind::Number;
        } else if (c == 't') {
            readLiteral("true");
            noteTypeError(into, Kind::Bool, field, pos_);
            kind = Kind::Bool;
        } else if (c == 'f') {
            readLiteral("false");
            noteTypeError(into, Kind::Bool, field, pos_);
            kind = Kind::Bool;
        } else if (c == 'n') {
            readLiteral("null");
            kind = Kind::Null;
        } else {
            fail("looking for beginning of value");
        }
        // A kind may be set above even though its content failed; a failed value has no kind.
        if (failed()) return std::nullopt;
        return kind;
    }

    void noteTypeError(std::string* into, Kind kind, const char* field, std::size_t offset) {
        // A null into marks a value that is bound to no field, where every kind is welcome. Of
        // several mismatches the first is kept.
        if (into == nullptr || typeError_) return;
        typeError_ = TypeError{"string", kindName(kind), field, offset};
    }

    // Starts just past the opening brace and, on success, ends just past the closing one. With a
    // null target the members are checked for syntax and dropped.
    void readObjectMembers(CloneAsset* target, int depth) {
        skipSpace();
        // The one place where a brace may come instead of a key. After a comma the loop insists on
        // a key, so {"name":"a",} is an error.
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return;
        }
        while (!failed()) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"') {
                fail("looking for beginning of object key string");
                return;
            }
            std::string key;
            readString(key);
            if (failed()) return;
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':') {
                fail("after object key");
                return;
            }
            ++pos_;
            // Stays null for an unknown key, whose value is still read in full to check it and to
            // find where it ends.
            std::string* into = nullptr;
            const char* field = "";
            if (target != nullptr) {
                if (key == "name" || (key != "serverUrl" && asciiEqualFold(key, "name"))) {
                    into = &target->Name;
                    field = "name";
                } else if (asciiEqualFold(key, "serverUrl")) {
                    into = &target->ServerURL;
                    field = "serverUrl";
                }
            }
            readValue(into, depth, field);
            if (failed()) return;
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return;
            }
            fail("after object key:value pair");
        }
    }

    // Starts just past the opening bracket. Elements are only checked, never stored; [1,] fails
    // because after a comma readValue() meets the bracket where a value must begin.
    void readArray(int depth) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return;
        }
        while (!failed()) {
            readValue(nullptr, depth);
            if (failed()) return;
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return;
            }
            fail("after array element");
        }
    }

    // Four hex digits after "\u"; nullopt (with the error set) when they are not.
    std::optional<unsigned> readHex4() {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size() || cornice::HexDigitValue(text_[pos_]) < 0) {
                fail("in \\u hexadecimal character escape");
                return std::nullopt;
            }
            // Each digit shifts the earlier ones by four bits: 00e9 goes 0, 0, 14, then 14 * 16 +
            // 9 = 233.
            value = value * 16 + static_cast<unsigned>(cornice::HexDigitValue(text_[pos_]));
            ++pos_;
        }
        return value;
    }

    // Expects pos_ on the opening quote and appends to out, so callers pass an empty string. On
    // success pos_ is just past the closing quote.
    void readString(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            if (pos_ >= text_.size()) {
                unexpectedEnd_ = true;
                return;
            }
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return;
            }
            // JSON allows control characters in a string only as escapes, so a raw line break is
            // refused.
            if (c < 0x20) {
                fail("in string literal");
                return;
            }
            if (c != '\\') {
                // Other bytes are copied unchanged, with no check here that they form valid UTF-8.
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= text_.size()) {
                unexpectedEnd_ = true;
                return;
            }
            const char e = text_[pos_];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    ++pos_;
                    std::optional<unsigned> unit = readHex4();
                    if (!unit) return;
                    unsigned codePoint = *unit;
                    // A high surrogate is half of a code point above 0xFFFF; it is joined only
                    // with an escape that follows directly.
                    if (codePoint >= 0xD800 && codePoint < 0xDC00 && pos_ + 1 < text_.size() &&
                        text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
                        const std::size_t save = pos_;
                        pos_ += 2;
                        std::optional<unsigned> low = readHex4();
                        if (!low) return;
                        if (*low >= 0xDC00 && *low < 0xE000) {
                            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            pos_ = save;  // a lone high surrogate; the next escape stands alone
                        }
                    }
                    if (codePoint >= 0xD800 && codePoint < 0xE000) codePoint = 0xFFFD;
                    appendUtf8(out, codePoint);
                    // readHex4() has already moved past the digits; falling through to the step
                    // below would skip one more byte.
                    continue;
                }
                default:
                    fail("in string escape code");
                    return;
            }
            ++pos_;
        }
    }

    bool digitAt(std::size_t at) const {
        return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
    }

    // Checks the grammar only and converts nothing, so a number of any size, such as 1e999,
    // passes. The caller has seen a minus sign or a digit at pos_.
    void readNumber() {
        if (text_[pos_] == '-') {
            ++pos_;
            if (!digitAt(pos_)) {
                fail("in numeric literal");
                return;
            }
        }
        // A leading zero stands alone. In 01 the number ends after the 0, and inside an object or
        // array the 1 then fails as an unexpected byte.
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (digitAt(pos_)) ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!digitAt(pos_)) {
                fail("after decimal point in numeric literal");
                return;
            }
            while (digitAt(pos_)) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            // The sign is optional but a digit is not: 1e+ followed by a comma fails at the comma.
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digitAt(pos_)) {
                fail("in exponent of numeric literal");
                return;
            }
            while (digitAt(pos_)) ++pos_;
        }
    }

    void readLiteral(std::string_view word) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (pos_ >= text_.size()) {
                unexpectedEnd_ = true;
                return;
            }
            // For nulx this reports 'x' in literal null (expecting 'l'), while nul at the end of
            // the text counts as cut off.
            if (text_[pos_] != word[k]) {
                fail("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
                return;
            }
            ++pos_;
        }
    }

    std::string_view text_;
    // Index of the next unread byte; equal to the size once everything is read.
    std::size_t pos_ = 0;
    std::size_t topOffset_ = 0;
    std::size_t arrayStart_ = 0;
    std::optional<SyntaxError> syntax_;
    bool unexpectedEnd_ = false;
    std::optional<TypeError> typeError_;
};

}  // namespace

// On failure the partly filled result is discarded, so the caller gets either a whole asset or an
// error. A missing member is no error here: its field keeps the value it was created with.
std::variant<CloneAsset, HttpFailure> BindJson(std::string_view body) {
    CloneAsset result;
    Reader reader(body);
    if (std::optional<HttpFailure> failure = reader.read(result)) return *failure;
    return result;
}

}  // namespace cubbo_daemon
