#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::log {

struct Attr;

// The value of an attribute: a string, an integer, a boolean, an error (kept as its text) or a
// group of attributes.
class Value {
  public:
    enum class Kind { String, Int, Bool, Error, Group };

    Value() : Value(std::string()) {}
    Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    Value(T i) : kind_(Kind::Int), int_(static_cast<std::int64_t>(i)) {}
    Value(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
    Value(const cornice::Error& e) : kind_(Kind::Error), text_(e.message()) {}
    static Value Group(std::vector<Attr> attrs);

    Kind kind() const { return kind_; }
    // The text form: the string or the error's text, decimal digits, true or false; a group as
    // [key=value key=value].
    std::string Text() const;
    std::int64_t Int() const { return int_; }
    bool Bool() const { return int_ != 0; }
    // The attributes of a group (empty for other kinds).
    const std::vector<Attr>& GroupAttrs() const;

  private:
    Kind kind_;
    std::string text_;
    std::int64_t int_ = 0;
    std::shared_ptr<const std::vector<Attr>> group_;
};

struct Attr {
    std::string key;
    Value value;
};

// The usual attribute for an error.
inline Attr Err(const cornice::Error& e) {
    return Attr{"err", Value(e)};
}
inline Attr Group(std::string key, std::vector<Attr> attrs) {
    return Attr{std::move(key), Value::Group(std::move(attrs))};
}

}  // namespace cornice::log
