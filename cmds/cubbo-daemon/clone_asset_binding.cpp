/*
 * Turns a request's body and query into a CloneAsset, or into the HTTP failure to answer with.
 * BindCloneAsset picks the decoder by the start of the content type. Forms are gathered into
 * ordered lists of name and value, joined in order of precedence and searched by lookUp, which
 * takes the first match; so the order of the lists decides which value wins. Fields that were not
 * given stay empty and are not an error here.
 */
#include "cmds/cubbo-daemon/clone_asset_binding.h"

#include <pugixml.hpp>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "cornice/core/hex.h"

namespace cubbo_daemon {
namespace {

// Form values in the order they were given; a name may repeat.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// Compares letter case exactly. A text shorter than the prefix is simply unequal, since substr
// stops at the end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 127 may have.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(std::string_view contentType) {
    // Without a semicolon find gives npos and the whole value is taken. "Text/XML; charset=utf-8"
    // becomes "text/xml".
    return toLower(trim(contentType.substr(0, contentType.find(';'))));
}

// The value of one parameter of a header value such as `multipart/form-data; boundary=x`.
std::optional<std::string> headerParameter(std::string_view value, std::string_view name) {
    // Whatever stands before the first semicolon is the main value and is never matched as a
    // parameter.
    std::size_t semicolon = value.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = value.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos &&
            toLower(trim(param.substr(0, equals))) == toLower(name)) {
            std::string_view v = trim(param.substr(equals + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                std::string unquoted;
                for (std::size_t i = 1; i + 1 < v.size(); ++i) {
                    // A backslash is dropped and the character after it kept, so "a\"b" in quotes
                    // gives a"b. The bound keeps the closing quote from being taken as the escaped
                    // character.
                    if (v[i] == '\\' && i + 2 < v.size()) ++i;
                    unquoted += v[i];
                }
                return unquoted;
            }
            return std::string(v);
        }
        // next counts from the start of rest, which is one past the semicolon. In "a; b=1; c" the
        // first semicolon is at 1 and next is 4, so the following one is at 1 + 1 + 4 = 6.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    }
    return std::nullopt;
}

// Decodes one form component ("+" is a space, %XX a byte); nullopt on a bad escape.
std::optional<std::string> unescapeFormComponent(std::string_view text, std::string& error) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must exist before they are read: "%4" at the end of the text is refused,
            // while "%41" gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size() || cornice::HexDigitValue(text[i + 1]) < 0 ||
                cornice::HexDigitValue(text[i + 2]) < 0) {
                error = "invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"";
                return std::nullopt;
            }
            out += static_cast<char>(cornice::HexDigitValue(text[i + 1]) * 16 +
                                     cornice::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Parses "a=1&b=2"; pairs that fail to decode are skipped and the first error is kept.
void parseUrlEncoded(std::string_view text, FormValues& into, std::string& firstError) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Tested before decoding, so a raw semicolon rejects the pair but one written as %3B is
        // accepted as data.
        if (pair.find(';') != std::string_view::npos) {
            if (firstError.empty()) firstError = "invalid semicolon separator in query";
            continue;
        }
        // Doubled or trailing ampersands, as in "a=1&&b=2&", are not errors.
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        std::string error;
        std::optional<std::string> key = unescapeFormComponent(pair.substr(0, equals), error);
        // A pair without an equals sign gets an empty value. The value is not decoded once the
        // name has failed, so the error stays that of the name.
        std::optional<std::string> value =
            key ? unescapeFormComponent(equals == std::string_view::npos ? std::string_view()
                                                                         : pair.substr(equals + 1),
                                        error)
                : std::nullopt;
        if (!key || !value) {
            if (firstError.empty()) firstError = error;
            continue;
        }
        into.emplace_back(std::move(*key), std::move(*value));
    }
}

// The value parts (those without a file name) of a multipart/form-data body.
std::optional<std::string> parseMultipart(std::string_view body, const std::string& boundary,
                                          FormValues& into) {
    const std::string delimiter = "--" + boundary;
    // Text before the first delimiter is skipped. From here on, pos is at the first dash of a
    // delimiter at the top of every round.
    std::size_t pos = body.find(delimiter);
    if (pos == std::string_view::npos) return "multipart: NextPart: EOF";
    while (true) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter
        const std::size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string_view::npos) return "multipart: NextPart: EOF";
        // The search starts at the line end itself, not after it, so that a part without headers
        // is found too; its header text is then empty.
        const std::size_t headersEnd = body.find("\r\n\r\n", lineEnd);
        if (headersEnd == std::string_view::npos) return "multipart: NextPart: EOF";
        // The slice keeps the line break of the last header, so each header line ends the same
        // way.
        std::string_view headers = body.substr(lineEnd + 2, headersEnd + 2 - (lineEnd + 2));
        const std::size_t contentStart = headersEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the content. Any
        // breaks before that one are kept as content.
        const std::size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string_view::npos) return "multipart: NextPart: EOF";
        std::string_view content = body.substr(contentStart, next - contentStart);

        std::optional<std::string> name;
        bool hasFileName = false;
        while (!headers.empty()) {
            const std::size_t end = headers.find("\r\n");
            std::string_view line = headers.substr(0, end);
            headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (toLower(trim(line.substr(0, colon))) != "content-disposition") continue;
            std::string_view value = line.substr(colon + 1);
            name = headerParameter(value, "name");
            hasFileName = headerParameter(value, "filename").has_value();
        }
        // File parts and parts without a name are dropped silently.
        if (name && !hasFileName) into.emplace_back(*name, std::string(content));
        // Steps over the line break to the dashes, as the next round expects.
        pos = next + 2;
    }
}

// Exact name first, otherwise the first name equal without regard to letter case.
std::string lookUp(const FormValues& values, std::string_view name) {
    // Two passes, so that an exact name wins wherever it stands: "Name=a&name=b" gives b. Among
    // equal names the first wins.
    for (const auto& [key, value] : values) {
        if (key == name) return value;
    }
    const std::string lowerName = toLower(name);
    for (const auto& [key, value] : values) {
        if (toLower(key) == lowerName) return value;
    }
    return "";
}

std::variant<CloneAsset, HttpFailure> bindForm(const BindInput& input) {
    FormValues body;
    FormValues query;
    std::string bodyError;
    std::string queryError;
    const bool multipart = startsWith(input.contentType, "multipart/form-data");
    if (multipart) {
        // The prefix test above also lets longer types through, such as
        // "multipart/form-databases"; this one compares the whole type.
        if (mediaType(input.contentType) != "multipart/form-data") {
            return HttpFailure{400, "request Content-Type isn't multipart/form-data"};
        }
        std::optional<std::string> boundary = headerParameter(input.contentType, "boundary");
        if (!boundary || boundary->empty()) {
            return HttpFailure{400, "no multipart boundary param in Content-Type"};
        }
        if (std::optional<std::string> error = parseMultipart(input.body, *boundary, body)) {
            return HttpFailure{400, *error};
        }
    } else if (mediaType(input.contentType) == "application/x-www-form-urlencoded") {
        parseUrlEncoded(input.body, body, bodyError);
    }
    parseUrlEncoded(input.rawQuery, query, queryError);
    // Both inputs are parsed before either error is returned, and the body's error is reported
    // first. One bad pair fails the request, even if the wanted fields were read.
    if (!bodyError.empty()) return HttpFailure{400, bodyError};
    if (!queryError.empty()) return HttpFailure{400, queryError};

    // Where both give a value: a url-encoded body wins, for a multipart body the query wins.
    FormValues merged = multipart ? query : body;
    // The list with precedence goes first, because lookUp takes the first match. An exact name in
    // the second list still beats one in the first that differs in letter case.
    const FormValues& second = multipart ? body : query;
    merged.insert(merged.end(), second.begin(), second.end());
    return CloneAsset{lookUp(merged, "name"), lookUp(merged, "serverUrl")};
}

}  // namespace

// The root element's name is not checked, and only its direct children are read, by exact name.
std::variant<CloneAsset, HttpFailure> BindXml(std::string_view body) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    // Tested before the general failure so that a body without any element gets this message
    // instead of a syntax error.
    if (parsed.status == pugi::status_no_document_element) return HttpFailure{400, "EOF"};
    if (!parsed) {
        std::size_t line = 1;
        const std::size_t end =
            std::min<std::size_t>(static_cast<std::size_t>(parsed.offset), body.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (body[i] == '\n') ++line;
        }
        return HttpFailure{
            400, "Syntax error: line=" + std::to_string(line) + ", error=" + parsed.description()};
    }
    CloneAsset result;
    for (pugi::xml_node child : document.document_element().children()) {
        if (child.type() != pugi::node_element) continue;
        std::string* target = nullptr;
        if (std::string_view(child.name()) == "name") target = &result.Name;
        if (std::string_view(child.name()) == "serverUrl") target = &result.ServerURL;
        if (target == nullptr) continue;
        // The element's own character data; nested elements are skipped.
        target->clear();
        // Clearing first means that a repeated element replaces the earlier one, unlike forms,
        // where the first wins. Text pieces are joined: "a<b>x</b>c" gives "ac".
        for (pugi::xml_node text : child.children()) {
            if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
                *target += text.value();
            }
        }
    }
    return result;
}

std::variant<CloneAsset, HttpFailure> BindCloneAsset(const BindInput& input) {
    // An announced length of 0 ends here, before the content type is looked at and without reading
    // the query. An unknown length goes on to the decoders.
    if (input.contentLength && *input.contentLength == 0) return CloneAsset{};
    const std::string& type = input.contentType;
    // Only the start is compared, so parameters such as a charset may follow, but the letter case
    // must match.
    if (startsWith(type, "application/json")) return BindJson(input.body);
    if (startsWith(type, "application/xml") || startsWith(type, "text/xml"))
        return BindXml(input.body);
    if (startsWith(type, "application/x-www-form-urlencoded") ||
        startsWith(type, "multipart/form-data")) {
        return bindForm(input);
    }
    return HttpFailure{415, "Unsupported Media Type"};
}

}  // namespace cubbo_daemon
