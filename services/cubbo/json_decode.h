#pragma once

// Small helpers for decoding answers: a missing key or a null value leaves the target empty,
// a value of the wrong kind is a decoding failure naming where it was found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cornice/core/result.h"

namespace services::cubbo::jsondecode {

using nlohmann::json;

inline cornice::Error wrongKind(std::string_view where, std::string_view expected,
                                const json& got) {
    return cornice::Error("cannot decode " + std::string(where) + ": expected " +
                          std::string(expected) + ", got " + got.type_name());
}

// The value under key, or nullptr when the key is missing or its value is null.
inline const json* field(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline cornice::Result<void> expectObject(const json& value, std::string_view where) {
    if (!value.is_object()) return wrongKind(where, "an object", value);
    return cornice::Ok();
}

inline cornice::Result<void> readString(const json& object, std::string_view key, std::string& out,
                                        std::string_view record) {
    const json* v = field(object, key);
    if (v == nullptr) return cornice::Ok();
    if (!v->is_string()) {
        return wrongKind(std::string(record) + "." + std::string(key), "a string", *v);
    }
    out = v->get<std::string>();
    return cornice::Ok();
}

// Decodes a nested record; `decode` is called for non-null values only.
template <typename T, typename Decode>
cornice::Result<void> readRecord(const json& object, std::string_view key, T& out, Decode decode) {
    const json* v = field(object, key);
    if (v == nullptr) return cornice::Ok();
    return decode(*v, out);
}

// Decodes a record that may be absent: a missing key or null leaves it empty.
template <typename T, typename Decode>
cornice::Result<void> readOptional(const json& object, std::string_view key, std::optional<T>& out,
                                   Decode decode) {
    const json* v = field(object, key);
    if (v == nullptr) return cornice::Ok();
    T value;
    if (auto r = decode(*v, value); !r) return r;
    out = std::move(value);
    return cornice::Ok();
}

// Decodes a list; `decodeElement(value, element)` is called for every element, null included.
template <typename T, typename Decode>
cornice::Result<void> readList(const json& object, std::string_view key, std::vector<T>& out,
                               std::string_view record, Decode decodeElement) {
    const json* v = field(object, key);
    if (v == nullptr) return cornice::Ok();
    if (!v->is_array()) {
        return wrongKind(std::string(record) + "." + std::string(key), "a list", *v);
    }
    std::vector<T> list;
    list.reserve(v->size());
    for (const json& element : *v) {
        T item{};
        if (auto r = decodeElement(element, item); !r) return r;
        list.push_back(std::move(item));
    }
    out = std::move(list);
    return cornice::Ok();
}

}  // namespace services::cubbo::jsondecode
