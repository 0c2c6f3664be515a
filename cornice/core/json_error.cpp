#include "cornice/core/json_error.h"

#include <string_view>

namespace cornice {

std::string JSONErrorText(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: <kind>; last read: ..."
    if (const std::size_t name = what.find("] "); name != std::string_view::npos)
        what.remove_prefix(name + 2);
    const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&e);
    if (syntax == nullptr) return std::string(what);
    if (const std::size_t place = what.find(": "); place != std::string_view::npos)
        what.remove_prefix(place + 2);
    // Everything from the quoted input on is left out, "; expected ..." included, since the
    // quoted bytes may themselves contain that text.
    what = what.substr(0, what.find("; last read"));
    return std::string(what) + " at byte " + std::to_string(syntax->byte);
}

}  // namespace cornice
