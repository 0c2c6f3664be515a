/*
 * Builds group values and renders values as text, descending into nested groups.
 */
#include "cornice/log/value.h"

namespace cornice::log {

Value Value::Group(std::vector<Attr> attrs) {
    Value v;
    v.kind_ = Kind::Group;
    // Copies of the value share this one constant list.
    v.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
    return v;
}

std::string Value::Text() const {
    switch (kind_) {
        case Kind::String:
        case Kind::Error:
            return text_;
        case Kind::Int:
            return std::to_string(int_);
        case Kind::Bool:
            return int_ != 0 ? "true" : "false";
        case Kind::Group: {
            std::string out = "[";
            for (const Attr& a : GroupAttrs()) {
                // Longer than the opening bracket means that a member precedes: two members give
                // [id=3 ok=true].
                if (out.size() > 1) out += ' ';
                out += a.key + "=" + a.value.Text();
            }
            return out + "]";
        }
    }
    return text_;
}

const std::vector<Attr>& Value::GroupAttrs() const {
    // Static, so the returned reference stays valid for values without a group.
    static const std::vector<Attr> kNone;
    return group_ ? *group_ : kNone;
}

}  // namespace cornice::log
