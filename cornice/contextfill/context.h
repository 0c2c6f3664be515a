#pragma once

// A small explicit request context: an immutable set of keyed values passed down a call chain
// (the trace identifier travels in one). Background() is the empty context.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cornice::contextfill {

class Context {
public:
    static Context Background() { return Context(); }

    // A new context holding everything this one holds plus key = value.
    Context WithValue(std::string key, std::any value) const {
        auto values = std::make_shared<std::map<std::string, std::any, std::less<>>>(
            values_ ? *values_ : std::map<std::string, std::any, std::less<>>{});
        (*values)[std::move(key)] = std::move(value);
        Context child;
        child.values_ = std::move(values);
        return child;
    }

    // The value stored under key, or nullptr.
    const std::any* Value(std::string_view key) const {
        if (!values_) return nullptr;
        auto it = values_->find(key);
        return it == values_->end() ? nullptr : &it->second;
    }

private:
    std::shared_ptr<const std::map<std::string, std::any, std::less<>>> values_;
};

// The key under which the trace identifier travels.
inline constexpr std::string_view kTraceIDKey = "traceID";

inline Context WithTraceID(const Context& parent, std::string traceID) {
    return parent.WithValue(std::string(kTraceIDKey), std::any(std::move(traceID)));
}

// The trace identifier, when the context holds a string under the key (even an empty one).
inline std::optional<std::string> TraceIDFromContext(const Context& ctx) {
    const std::any* v = ctx.Value(kTraceIDKey);
    if (v == nullptr) return std::nullopt;
    if (const auto* s = std::any_cast<std::string>(v)) return *s;
    return std::nullopt;
}

}  // namespace cornice::contextfill
