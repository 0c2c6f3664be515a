#pragma once

// Finds where one HTTP/1.1 request ends in the bytes received so far, and refuses it as soon as
// it breaks a limit: a request line, a head or a body that is too large, too many header
// lines, a body length that cannot be trusted. It keeps its place between calls, so bytes that
// arrive one at a time are examined once each. It does not parse what the routes need; it only
// frames the request and decodes a chunked body, so that the whole request can be read before a
// worker is given it.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cornice::httpserver {

struct RequestLimits {
    std::size_t maxRequestLineBytes = 8 * 1024;
    std::size_t maxHeaderLines = 100;  // header and trailer lines together
    std::size_t maxHeadBytes = 32 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;  // after chunked framing is removed
};

class RequestScanner {
  public:
    enum class State {
        NeedMore,  // the request is not complete yet
        Complete,  // RequestSize() bytes form the request
        Refused,   // the request breaks a limit or its framing is broken: answer RefusalStatus()
    };

    explicit RequestScanner(RequestLimits limits) : limits_(limits) {}

    // Examines bytes, which hold this request's bytes from its first one (and possibly more
    // after it); each call passes the same bytes again, extended by what arrived since.
    State Scan(std::string_view bytes);

    // 400, 413, 414, 431 or 501 once refused.
    int RefusalStatus() const { return refusal_; }
    // Whether the head is complete and asks for "100 Continue" before its body is sent.
    bool ExpectsContinue() const { return expectsContinue_; }
    bool HeadComplete() const { return phase_ > Phase::Headers; }
    // Once complete: the size of the request, and its body without chunked framing.
    std::size_t RequestSize() const { return requestSize_; }
    std::string_view Body(std::string_view bytes) const;
    // Once complete: [begin, end) ranges of header lines ("Expect") that the guard has already
    // answered and that must not reach the routes.
    const std::vector<std::pair<std::size_t, std::size_t>>& AnsweredLines() const {
        return answeredLines_;
    }

  private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

    State refuse(int status);
    // The next complete line from pos_ ("\n" included), or empty when none has arrived yet.
    std::string_view nextLine(std::string_view bytes) const;
    State headComplete(std::string_view bytes);
    State scanChunked(std::string_view bytes);

    RequestLimits limits_;
    Phase phase_ = Phase::RequestLine;
    std::size_t pos_ = 0;
    std::size_t requestLineEnd_ = 0;
    std::size_t headerLines_ = 0;
    std::size_t headEnd_ = 0;
    std::size_t bodyLength_ = 0;
    std::size_t chunkLeft_ = 0;
    std::size_t requestSize_ = 0;
    bool expectsContinue_ = false;
    int refusal_ = 0;
    std::string decodedBody_;
    std::vector<std::pair<std::size_t, std::size_t>> answeredLines_;
};

}  // namespace cornice::httpserver
