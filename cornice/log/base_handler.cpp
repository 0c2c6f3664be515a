#include "cornice/log/base_handler.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cornice/log/formatting.h"

namespace cornice::log {

namespace {

// One lock for the writes of every base stage: a record still in flight in a replaced logger
// writes to the same Writer as the new logger, and its line must not interleave either.
std::mutex& WriteLock() {
    static std::mutex* const mu = new std::mutex();  // usable until the process ends
    return *mu;
}

// The writer shared by a stage and every stage derived from it.
struct Output {
    explicit Output(std::shared_ptr<Writer> w) : writer(std::move(w)) {}
    std::shared_ptr<Writer> writer;

    cornice::Result<void> WriteLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(WriteLock());
        return writer->Write(line);
    }
};

// Text lines: "9:05AM ERR message key=value group.key=value\n".
class TextHandler : public Handler {
  public:
    TextHandler(std::shared_ptr<Output> out, int level) : out_(std::move(out)), level_(level) {}

    bool Enabled(int level) const override { return level >= level_; }

    cornice::Result<void> Handle(const contextfill::Context&, const Record& record) override {
        std::string line;
        if (record.time) line += KitchenTime(*record.time) + " ";
        line += LevelTextName(record.level) + " ";
        line += record.message + " ";
        line += derived_;
        for (const Attr& a : record.attrs) AppendAttr(line, prefix_, a);
        line.back() = '\n';
        return out_->WriteLine(line);
    }

    std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
        auto h = std::make_shared<TextHandler>(*this);
        for (const Attr& a : attrs) AppendAttr(h->derived_, prefix_, a);
        return h;
    }

    std::shared_ptr<Handler> WithGroup(std::string name) const override {
        auto h = std::make_shared<TextHandler>(*this);
        if (!name.empty()) h->prefix_ += name + ".";
        return h;
    }

  private:
    // "key=value " with the group names before the key; a group's members one by one.
    static void AppendAttr(std::string& line, const std::string& prefix, const Attr& a) {
        if (a.value.kind() == Value::Kind::Group) {
            std::string inner = a.key.empty() ? prefix : prefix + a.key + ".";
            for (const Attr& member : a.value.GroupAttrs()) AppendAttr(line, inner, member);
            return;
        }
        AppendTextString(line, prefix + a.key);
        line += '=';
        if (a.value.kind() == Value::Kind::Int || a.value.kind() == Value::Kind::Bool) {
            line += a.value.Text();
        } else {
            AppendTextString(line, a.value.Text());
        }
        line += ' ';
    }

    std::shared_ptr<Output> out_;
    int level_;
    std::string prefix_;   // open group names, each followed by "."
    std::string derived_;  // attributes added by derivation, already formatted
};

// JSON lines: {"time":"...","level":"INFO","msg":"...","key":"value","group":{...}}.
class JSONHandler : public Handler {
  public:
    JSONHandler(std::shared_ptr<Output> out, int level) : out_(std::move(out)), level_(level) {}

    bool Enabled(int level) const override { return level >= level_; }

    cornice::Result<void> Handle(const contextfill::Context&, const Record& record) override {
        std::string line = "{";
        if (record.time) {
            line += "\"time\":";
            AppendJSONString(line, RFC3339Nano(*record.time), false);
            line += ',';
        }
        line += "\"level\":";
        AppendJSONString(line, LevelName(record.level), false);
        line += ",\"msg\":";
        AppendJSONString(line, record.message, false);
        line += derived_;
        bool needComma = !derivedEndsOpen_;
        for (const Attr& a : record.attrs) AppendMember(line, needComma, a);
        line.append(openGroups_, '}');
        line += "}\n";
        return out_->WriteLine(line);
    }

    std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
        auto h = std::make_shared<JSONHandler>(*this);
        bool needComma = !derivedEndsOpen_;
        for (const Attr& a : attrs) AppendMember(h->derived_, needComma, a);
        h->derivedEndsOpen_ = !needComma;
        return h;
    }

    std::shared_ptr<Handler> WithGroup(std::string name) const override {
        auto h = std::make_shared<JSONHandler>(*this);
        if (name.empty()) return h;
        if (!derivedEndsOpen_) h->derived_ += ',';
        AppendJSONString(h->derived_, name, false);
        h->derived_ += ":{";
        h->derivedEndsOpen_ = true;
        h->openGroups_ += 1;
        return h;
    }

  private:
    static void AppendMember(std::string& out, bool& needComma, const Attr& a) {
        if (a.value.kind() == Value::Kind::Group) {
            if (a.value.GroupAttrs().empty()) return;
            if (a.key.empty()) {  // members of a group without a name belong to the parent
                for (const Attr& member : a.value.GroupAttrs())
                    AppendMember(out, needComma, member);
                return;
            }
        }
        if (needComma) out += ',';
        needComma = true;
        AppendJSONString(out, a.key, false);
        out += ':';
        switch (a.value.kind()) {
            case Value::Kind::Int:
            case Value::Kind::Bool:
                out += a.value.Text();
                break;
            case Value::Kind::Group: {
                out += '{';
                bool inner = false;
                for (const Attr& member : a.value.GroupAttrs()) AppendMember(out, inner, member);
                out += '}';
                break;
            }
            default:
                AppendJSONString(out, a.value.Text(), false);
        }
    }

    std::shared_ptr<Output> out_;
    int level_;
    std::string derived_;           // members added by derivation, each after a comma
    bool derivedEndsOpen_ = false;  // derived_ ends with an opened group ("{")
    size_t openGroups_ = 0;
};

}  // namespace

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> writer, int level) {
    return std::make_shared<TextHandler>(std::make_shared<Output>(std::move(writer)), level);
}

std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<Writer> writer, int level) {
    return std::make_shared<JSONHandler>(std::make_shared<Output>(std::move(writer)), level);
}

}  // namespace cornice::log
