#include "cornice/log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cornice::log {

namespace {

class StdoutWriter : public Writer {
  public:
    cornice::Result<void> Write(std::string_view bytes) override {
        // One write call per line; the loop only continues a write the system cut short.
        while (!bytes.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return cornice::Error(std::string("write /dev/stdout: ") + std::strerror(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return cornice::Ok();
    }
};

}  // namespace

std::shared_ptr<Writer> Stdout() {
    static const std::shared_ptr<Writer> out = std::make_shared<StdoutWriter>();
    return out;
}

}  // namespace cornice::log
