#pragma once

// The text of a JSON library error without the input. The library's own message of a syntax
// error quotes the bytes it read last, and the JSON read here holds credentials (the token file,
// token answers, access tokens) or comes from servers that may echo them.

#include <nlohmann/json.hpp>

#include <string>

namespace cornice {

// For a syntax error "<what was wrong> at byte N", for instance "syntax error while parsing
// value - invalid string: missing closing quote at byte 57"; for other errors of the library
// its message without the exception's name ("type must be string, but is number").
std::string JSONErrorText(const nlohmann::json::exception& e);

}  // namespace cornice
