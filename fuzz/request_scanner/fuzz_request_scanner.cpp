// Fuzzes the request framing of the loopback listeners. The first byte chooses how the rest
// is cut into pieces, which arrive one after another as from a slow client. Whatever arrives,
// the scanner must end in one state, the same whatever the cuts, within its limits: a complete
// request lies within the bytes received and its body within the body limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cornice/httpserver/request_scanner.h"

using cornice::httpserver::RequestLimits;
using cornice::httpserver::RequestScanner;

namespace {

struct Outcome {
    RequestScanner::State state;
    int status = 0;
    std::size_t size = 0;
    std::string body;
};

Outcome scanInPieces(std::string_view input, std::size_t piece, const RequestLimits& limits) {
    RequestScanner scanner(limits);
    RequestScanner::State state = RequestScanner::State::NeedMore;
    std::size_t received = 0;
    while (state == RequestScanner::State::NeedMore && received < input.size()) {
        received = std::min(input.size(), received + piece);
        state = scanner.Scan(input.substr(0, received));
    }
    Outcome out{state};
    if (state == RequestScanner::State::Refused) out.status = scanner.RefusalStatus();
    if (state == RequestScanner::State::Complete) {
        out.size = scanner.RequestSize();
        if (out.size > received) std::abort();
        out.body = std::string(scanner.Body(input.substr(0, received)));
        if (out.body.size() > limits.maxBodyBytes) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    RequestLimits limits;
    limits.maxRequestLineBytes = 256;
    limits.maxHeaderLines = 8;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 512;
    const Outcome whole = scanInPieces(input, input.size() + 1, limits);
    const Outcome cut = scanInPieces(input, piece, limits);
    // A refusal may come earlier when bytes arrive in pieces (a limit seen before the end), so
    // only complete requests must agree.
    if (whole.state == RequestScanner::State::Complete &&
        (cut.state != whole.state || cut.size != whole.size || cut.body != whole.body))
        std::abort();
    return 0;
}
