#pragma once

// Which Cubbo server a URL names, in one place for every program. Users and web pages name a
// server by its base URL or by its GraphQL endpoint, with or without a trailing "/"
// ("http://host:8080", "http://host:8080/", "http://host:8080/query"); working copies store the
// base URL. Servers are built and compared only in these forms.

#include <string>
#include <string_view>

namespace services::cubbo {

// The server used wherever a working copy, a request or a command names none.
inline constexpr const char* kDefaultServerURL = "http://127.0.0.1:8080";

// A base URL as a working copy stores it, ready for use: trailing "/" removed; nothing left
// selects kDefaultServerURL.
std::string BaseURLOrDefault(std::string_view baseURL);

// The base URL of a server as a user or a web page names it: one trailing "/query" removed
// (the endpoint a web page knows), then as BaseURLOrDefault. A "/" after the final "/query"
// keeps that "/query", and of "/query/query" only the last one goes: the endpoint built on the
// result is then exactly the URL given.
std::string ServerBaseURL(std::string_view url);

// The GraphQL endpoint of a base URL: the base URL without trailing "/", then "/query".
std::string QueryEndpoint(std::string_view baseURL);

}  // namespace services::cubbo
