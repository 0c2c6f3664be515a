/*
 * Checks how the length, content type, body and query of a clone request turn into either a
 * CloneAsset or an HttpFailure with an exact status and message. A table of requests goes row by
 * row through BindCloneAsset, and both the result and the expected value are rendered as text by
 * one helper, so a mismatch prints readably. Two smaller tests follow: one feeds BindJson a deeply
 * nested value, the other compares the JSON answer helpers byte for byte. No server is started and
 * the tests share no state.
 */
#include "cmds/cubbo-daemon/clone_asset_binding.h"

#include <gtest/gtest.h>

#include "cmds/cubbo-daemon/json_answer.h"

namespace cubbo_daemon {
namespace {

struct BindCase {
    const char* label;
    // An empty optional means the length is unknown, as with a chunked body, and the body is still
    // decoded. That differs from 0, where even the query is left unbound.
    std::optional<long long> contentLength;
    std::string contentType;
    std::string body;
    std::string query;
    std::variant<CloneAsset, HttpFailure> expected;
};

// The "asset" and "failure" prefixes keep the two alternatives from ever rendering alike. Only
// what is written here gets compared, so a field added to either type goes unchecked until it is
// added to this text.
std::string describe(const std::variant<CloneAsset, HttpFailure>& v) {
    if (const auto* a = std::get_if<CloneAsset>(&v))
        return "asset{" + a->Name + "," + a->ServerURL + "}";
    const auto& f = std::get<HttpFailure>(v);
    return "failure{" + std::to_string(f.status) + "," + f.message + "}";
}

TEST(CloneAssetBinding, BindsEveryContentType) {
    const std::string boundary = "XyZ";
    // Appends the closing delimiter, here "--XyZ--". The parts passed in must already end with a
    // line break, since a delimiter has to start its own line; the part helper below sees to that.
    const auto multipart = [&](std::string parts) { return parts + "--" + boundary + "--\r\n"; };
    // Builds one form part: delimiter line, header, blank line, value. A non-empty filename turns
    // it into a file part, whose content must not be bound as a field value.
    const auto part = [&](std::string name, std::string value, std::string filename = "") {
        std::string disposition = "form-data; name=\"" + name + "\"";
        if (!filename.empty()) disposition += "; filename=\"" + filename + "\"";
        return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + value +
               "\r\n";
    };
    // Offsets in the JSON messages count bytes from 1. In {"name":tru} the quoted key takes bytes
    // 2 to 7, the colon 8 and "tru" 9 to 11, so the unexpected brace is at 12. For a number of the
    // wrong type the offset is that of its last byte (12 ends at 10), for an array that of its
    // opening bracket (14 after "serverUrl":).
    const std::vector<BindCase> cases = {
        {"length 0 binds nothing, no type needed", 0, "", "", "name=q", CloneAsset{}},
        {"json", 40, "application/json", R"({"name":"Chair","serverUrl":"http://s/query"})", "",
         CloneAsset{"Chair", "http://s/query"}},
        {"json with charset and other letter case", 40, "application/json; charset=utf-8",
         R"({"NAME":"Chair","ServerURL":"u"})", "", CloneAsset{"Chair", "u"}},
        {"json exact key beats a folded one given earlier", 40, "application/json",
         R"({"Name":"a","name":"b"})", "", CloneAsset{"b", ""}},
        {"json later key wins", 40, "application/json", R"({"name":"a","NAME":"b"})", "",
         CloneAsset{"b", ""}},
        {"json data after the value ignored", 40, "application/json", R"({"name":"a"} garbage)", "",
         CloneAsset{"a", ""}},
        {"json null", 4, "application/json", "null", "", CloneAsset{}},
        {"json null member leaves the field", 40, "application/json", R"({"name":null})", "",
         CloneAsset{}},
        {"json unknown and nested keys skipped", 40, "application/json",
         R"({"x":{"name":"no"},"y":[1,2,{"a":null}],"name":"\u0041\n"})", "",
         CloneAsset{"A\n", ""}},
        {"json query not bound", 40, "application/json", R"({})", "name=q", CloneAsset{}},
        {"json syntax error", 40, "application/json", R"({x)", "",
         HttpFailure{400,
                     "Syntax error: offset=2, error=invalid character 'x' looking for beginning of "
                     "object key string"}},
        {"json bad literal", 40, "application/json", R"({"name":tru})", "",
         HttpFailure{400,
                     "Syntax error: offset=12, error=invalid character '}' in literal true "
                     "(expecting 'e')"}},
        {"json cut short", 40, "application/json", R"({"name":"a)", "",
         HttpFailure{400, "unexpected EOF"}},
        {"json only white space", 3, "application/json", "  ", "", HttpFailure{400, "EOF"}},
        {"json number for a string field", 40, "application/json", R"({"name":12})", "",
         HttpFailure{400,
                     "Unmarshal type error: expected=string, got=number, field=name, offset=10"}},
        {"json array for a string field", 40, "application/json", R"({"serverUrl":[1]})", "",
         HttpFailure{
             400, "Unmarshal type error: expected=string, got=array, field=serverUrl, offset=14"}},
        {"json array at top level", 40, "application/json", R"([1])", "",
         HttpFailure{400,
                     "Unmarshal type error: expected=CloneAsset, got=array, field=, offset=1"}},
        {"syntax error wins over a type error before it", 40, "application/json", R"({"name":1,})",
         "",
         HttpFailure{400,
                     "Syntax error: offset=11, error=invalid character '}' looking for beginning "
                     "of object key string"}},
        {"xml any root", 40, "application/xml",
         "<req><name>Chair</name><serverUrl>u</serverUrl><other>x</other></req>", "",
         CloneAsset{"Chair", "u"}},
        {"text/xml, nested elements skipped", 40, "text/xml",
         "<a>\n<name>Ch<b>zz</b>air</name><x><name>no</name></x></a>", "", CloneAsset{"Chair", ""}},
        {"xml syntax error with its line", 40, "application/xml", "<a>\n<name>x</nam></a>", "",
         HttpFailure{400, "Syntax error: line=2, error=Start-end tags mismatch"}},
        {"xml empty document", 40, "application/xml", " ", "", HttpFailure{400, "EOF"}},
        {"url-encoded body wins over the query", 40, "application/x-www-form-urlencoded",
         "name=Body+Name&serverUrl=http%3A%2F%2Fs", "name=Query&serverUrl=q",
         CloneAsset{"Body Name", "http://s"}},
        {"url-encoded falls back to the query", 40, "application/x-www-form-urlencoded", "other=1",
         "NAME=Query", CloneAsset{"Query", ""}},
        {"url-encoded bad escape", 40, "application/x-www-form-urlencoded", "name=%zz", "",
         HttpFailure{400, "invalid URL escape \"%zz\""}},
        {"url-encoded semicolon", 40, "application/x-www-form-urlencoded", "name=a;b", "",
         HttpFailure{400, "invalid semicolon separator in query"}},
        {"multipart: the query wins", 200, "multipart/form-data; boundary=" + boundary,
         multipart(part("name", "Body") + part("serverUrl", "b")), "name=Query",
         CloneAsset{"Query", "b"}},
        {"multipart: file parts are not values", 200, "multipart/form-data; boundary=" + boundary,
         multipart(part("name", "file content", "f.txt") + part("Name", "Value")), "",
         CloneAsset{"Value", ""}},
        {"multipart without boundary", 200, "multipart/form-data", "x", "",
         HttpFailure{400, "no multipart boundary param in Content-Type"}},
        {"multipart cut short", 200, "multipart/form-data; boundary=" + boundary,
         "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nabc", "",
         HttpFailure{400, "multipart: NextPart: EOF"}},
        {"unknown type", 10, "text/plain", "name=x", "",
         HttpFailure{415, "Unsupported Media Type"}},
        {"no type with a body", 10, "", "name=x", "", HttpFailure{415, "Unsupported Media Type"}},
        {"chunked body of unknown length still decoded", std::nullopt, "application/json",
         R"({"name":"c"})", "", CloneAsset{"c", ""}},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The length comes from the row and is not computed from the body: many rows say 40
        // whatever the body's size, so the expected results rest on it being zero, non-zero or
        // unknown.
        const BindInput input{c.contentLength, c.contentType, c.body, c.query};
        EXPECT_EQ(describe(BindCloneAsset(input)), describe(c.expected));
    }
}

// The 20000 brackets are balanced, so the text is well-formed JSON and only the depth limit can
// reject it. They sit under a key that CloneAsset does not have, which shows that the limit also
// holds for values that are merely skipped.
TEST(CloneAssetBinding, DeepNestingEndsWithAnErrorNotACrash) {
    std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
    const auto result = BindJson(deep);
    // Must stop the test on failure, because std::get on the next line throws if the variant holds
    // an asset.
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(result));
    EXPECT_NE(std::get<HttpFailure>(result).message.find("exceeded max depth"), std::string::npos);
}

TEST(JsonAnswer, EscapesAndIndents) {
    EXPECT_EQ(JsonObjectAnswer("Message", "success", false), "{\"Message\":\"success\"}\n");
    EXPECT_EQ(JsonObjectAnswer("message", "a<b>&c", false),
              "{\"message\":\"a\\u003cb\\u003e\\u0026c\"}\n");
    EXPECT_EQ(JsonObjectAnswer("message", "x", true), "{\n  \"message\": \"x\"\n}\n");
    EXPECT_EQ(JsonStringLiteral("q\"\\\n\x01\xE2\x80\xA8\xff"),
              "\"q\\\"\\\\\\n\\u0001\\u2028\\ufffd\"");
}

}  // namespace
}  // namespace cubbo_daemon
