#pragma once

// Error convention of the whole project.
//
// Every fallible operation returns Result<T>: either a value or an Error, never both.
// Test with `if (!r)`, read the value with `*r` / `r->`, the error with `r.error()`.
// The first failing step ends an operation and its Error travels upward unchanged,
// unless the operation gives a text of its own. Wrap instead of replacing when the
// caller may need to recognise the cause:
//
//     if (!r) return Error::Wrap("unable to unmarshal fetchAssetResponse.Node: ", r.error());
//
// The wrapping error's text is the prefix followed by the cause's text (the "%w" of a
// format); the cause stays reachable through wrapped(). Errors that callers must be able
// to recognise carry a tag (a short constant string); Is(tag) searches the whole chain.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace cornice {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::string_view tag) : message_(std::move(message)), tag_(tag) {}

    // An error whose text is prefix + cause's text, and which wraps cause.
    static Error Wrap(std::string prefix, const Error& cause) {
        Error e(std::move(prefix) + cause.message());
        e.wrapped_ = std::make_shared<const Error>(cause);
        return e;
    }
    // An error with its own text that still wraps cause (for formats where %w is not last).
    static Error WrapWithText(std::string message, const Error& cause) {
        Error e(std::move(message));
        e.wrapped_ = std::make_shared<const Error>(cause);
        return e;
    }

    const std::string& message() const { return message_; }
    std::string_view tag() const { return tag_; }
    const Error* wrapped() const { return wrapped_.get(); }

    // True when this error or any error it wraps carries the tag.
    bool Is(std::string_view tag) const {
        for (const Error* e = this; e != nullptr; e = e->wrapped()) {
            if (!e->tag_.empty() && e->tag_ == tag) return true;
        }
        return false;
    }

private:
    std::string message_;
    std::string_view tag_;  // points at a string constant
    std::shared_ptr<const Error> wrapped_;
};

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    template <typename U = T,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result<T>>>>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

// The successful Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace cornice
