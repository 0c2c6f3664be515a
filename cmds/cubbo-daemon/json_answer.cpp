/*
 * Writes a JSON object with a single string member; key and value pass through the same escaping,
 * so quotes inside them cannot end the literal early.
 */
#include "cmds/cubbo-daemon/json_answer.h"

#include "cornice/core/quoting.h"

namespace cubbo_daemon {

std::string JsonStringLiteral(std::string_view text) {
    std::string out;
    // Room for the two quotes; escapes may still make it grow.
    out.reserve(text.size() + 2);
    cornice::AppendJSONString(out, text);
    return out;
}

std::string JsonObjectAnswer(std::string_view key, std::string_view value, bool pretty) {
    const std::string member =
        JsonStringLiteral(key) + (pretty ? ": " : ":") + JsonStringLiteral(value);
    if (pretty) return "{\n  " + member + "\n}\n";
    return "{" + member + "}\n";
}

}  // namespace cubbo_daemon
