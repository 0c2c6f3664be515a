#include "cornice/log/writer.h"

#include "cornice/platform/standard_output.h"

namespace cornice::log {

namespace {

class StdoutWriter : public Writer {
  public:
    cornice::Result<void> Write(std::string_view bytes) override {
        return cornice::platform::WriteStandardOutput(bytes);
    }
};

}  // namespace

std::shared_ptr<Writer> Stdout() {
    // Never destroyed: threads that outlive main may still log while the process exits.
    static const std::shared_ptr<Writer>* const out =
        new std::shared_ptr<Writer>(std::make_shared<StdoutWriter>());
    return *out;
}

}  // namespace cornice::log
