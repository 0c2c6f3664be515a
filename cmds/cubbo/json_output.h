#pragma once

// The JSON printed by `--json`: one object per command run, on one line of standard output,
// whose first key "version" names the shape (docs/cli-json.md). A shape only grows new keys
// within a version; a change that would break a reader raises it.

#include <nlohmann/json.hpp>

namespace cubbo_cli {

inline constexpr int kJsonVersion = 1;

// A new output object holding only the version.
nlohmann::ordered_json JsonObject();

// Prints the object on one line. Names that are not valid UTF-8 print with U+FFFD.
void PrintJson(const nlohmann::ordered_json& object);

}  // namespace cubbo_cli
