/*
 * Starts output objects with their version and prints them compactly, replacing invalid UTF-8
 * where dump() would otherwise throw.
 */
#include "cmds/cubbo/json_output.h"

#include <iostream>

namespace cubbo_cli {

nlohmann::ordered_json JsonObject() {
    return nlohmann::ordered_json{{"version", kJsonVersion}};
}

void PrintJson(const nlohmann::ordered_json& object) {
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace cubbo_cli
