/*
 * Walks a growing buffer through the phases of one HTTP request. Scan takes the request line and
 * the header lines, then headComplete reads the finished head and picks either a body of known
 * length or the chunked phases, which scanChunked runs. The place reached is held as offsets into
 * the caller's bytes, so every call must pass the same bytes from the request's start, though the
 * buffer itself may have moved. Inside the loops a new phase simply goes round again, so one call
 * can finish a request that arrived whole. A refusal is final for the scanner.
 */
#include "cornice/httpserver/request_scanner.h"

#include <algorithm>
#include <cctype>

#include "cornice/core/hex.h"

namespace cornice::httpserver {

namespace {

// A chunk-size line ("1a;name=value\r\n") longer than this is refused.
constexpr std::size_t kMaxChunkLineBytes = 1024;

// The size check comes first because std::equal reads as many characters from b as a has. The
// unsigned char parameters matter too: tolower is undefined for negative values, which bytes above
// 127 would give where char is signed.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    // When a first non-space character exists a last one does too, so only this search needs the
    // npos check. For " 5 " both are at index 1 and the length is 1 - 1 + 1 = 1.
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The line without its "\n" or "\r\n".
std::string_view content(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    // This must follow the removal of "\n", which hides the "\r" before it. At most one "\r" goes,
    // so "a\r\r\n" still gives "a\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

// The stored status is also the flag that makes the refusal stick: Scan returns at once while it
// is not 0, so no caller may pass 0 here.
RequestScanner::State RequestScanner::refuse(int status) {
    refusal_ = status;
    return State::Refused;
}

// An empty result can only mean that no line end has arrived, since a complete blank line still
// comes back as "\n" or "\r\n". pos_ is left alone; the caller advances it once it accepts the
// line.
std::string_view RequestScanner::nextLine(std::string_view bytes) const {
    const std::size_t newline = bytes.find('\n', pos_);
    if (newline == std::string_view::npos) return {};
    return bytes.substr(pos_, newline + 1 - pos_);
}

// The view points into the scanner for a chunked body and into the caller's bytes for a body with
// a length, so both must outlive it. A chunked body leaves bodyLength_ at 0, which is why an empty
// one also takes the first return.
std::string_view RequestScanner::Body(std::string_view bytes) const {
    if (!decodedBody_.empty() || bodyLength_ == 0) return decodedBody_;
    return bytes.substr(headEnd_, bodyLength_);
}

RequestScanner::State RequestScanner::Scan(std::string_view bytes) {
    if (refusal_ != 0) return State::Refused;
    for (;;) {
        switch (phase_) {
            case Phase::RequestLine: {
                const std::string_view line = nextLine(bytes);
                if (line.empty()) {
                    // Without a line end every byte so far belongs to the request line, so the
                    // whole buffer can be measured. This stops a client that never ends the line.
                    if (bytes.size() > limits_.maxRequestLineBytes) return refuse(414);
                    return State::NeedMore;
                }
                if (content(line).size() > limits_.maxRequestLineBytes) return refuse(414);
                pos_ += line.size();
                requestLineEnd_ = pos_;
                phase_ = Phase::Headers;
                break;
            }
            case Phase::Headers: {
                const std::string_view line = nextLine(bytes);
                if (line.empty()) {
                    if (bytes.size() > limits_.maxHeadBytes) return refuse(431);
                    return State::NeedMore;
                }
                pos_ += line.size();
                // pos_ counts from the first byte of the request, so the head limit covers the
                // request line and all line ends as well.
                if (pos_ > limits_.maxHeadBytes) return refuse(431);
                if (content(line).empty()) {
                    headEnd_ = pos_;
                    // NeedMore from headComplete means that the framing was accepted and phase_
                    // has moved on, not that the call should end. The loop continues because body
                    // bytes may already be in the buffer.
                    if (State s = headComplete(bytes); s != State::NeedMore) return s;
                    break;
                }
                // The blank line never gets here, so it is not counted. With a limit of 100 the
                // 101st line is refused, even before the head is complete.
                if (++headerLines_ > limits_.maxHeaderLines) return refuse(431);
                break;
            }
            case Phase::Body:
                // The head has been seen in full by now, so the subtraction cannot wrap. A
                // bodyLength_ of 0 completes the request in the same call.
                if (bytes.size() - headEnd_ < bodyLength_) return State::NeedMore;
                requestSize_ = headEnd_ + bodyLength_;
                phase_ = Phase::Done;
                return State::Complete;
            case Phase::ChunkSize:
            case Phase::ChunkData:
            case Phase::ChunkEnd:
            case Phase::Trailers:
                return scanChunked(bytes);
            case Phase::Done:
                return State::Complete;
        }
    }
}

// Reads what the guard needs from the complete head: how the body is framed and whether the
// client waits for "100 Continue". Framing that two readers could understand differently
// (both a length and chunked, two different lengths, folded lines) is refused.
RequestScanner::State RequestScanner::headComplete(std::string_view bytes) {
    std::string_view contentLength;
    int transferEncodings = 0;
    bool expectContinue = false;
    for (std::size_t at = requestLineEnd_; at < headEnd_;) {
        // The search cannot fail, because the head ends with the "\n" of its blank line.
        const std::size_t end = bytes.find('\n', at) + 1;
        const std::string_view line = content(bytes.substr(at, end - at));
        const std::size_t lineStart = at;
        at = end;
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') return refuse(400);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return refuse(400);
        const std::string_view name = line.substr(0, colon);
        // A space before the colon would keep the name from matching below, and a length written
        // that way would be ignored in silence.
        if (name.find_first_of(" \t") != std::string_view::npos) return refuse(400);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalFold(name, "Content-Length")) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                return refuse(400);
            // The values are compared as text, so "1" twice is accepted while "1" and "01" are
            // refused.
            if (!contentLength.empty() && contentLength != value) return refuse(400);
            contentLength = value;
        } else if (equalFold(name, "Transfer-Encoding")) {
            // Only the single coding "chunked" is understood; a list such as "gzip, chunked" gets
            // 501 too.
            if (!equalFold(value, "chunked")) return refuse(501);
            ++transferEncodings;
        } else if (equalFold(name, "Expect") && equalFold(value, "100-continue")) {
            expectContinue = true;
            // The range takes in the line end, so cutting it out leaves no blank line that would
            // end the head early.
            answeredLines_.emplace_back(lineStart, end);
        }
    }
    if (transferEncodings > 1 || (transferEncodings == 1 && !contentLength.empty()))
        return refuse(400);

    pos_ = headEnd_;
    if (transferEncodings == 1) {
        phase_ = Phase::ChunkSize;
        expectsContinue_ = expectContinue;
        return State::NeedMore;
    }
    // More digits than the limit has cannot be a length within it (and cannot overflow).
    const std::string_view digits =
        contentLength.substr(std::min(contentLength.find_first_not_of('0'), contentLength.size()));
    // With a limit of 65536, which has five digits, any six-digit length stops here before
    // arithmetic. A length of "0", or none at all, leaves digits empty and bodyLength_ at 0.
    if (digits.size() > std::to_string(limits_.maxBodyBytes).size()) return refuse(413);
    for (char c : digits) bodyLength_ = bodyLength_ * 10 + static_cast<std::size_t>(c - '0');
    if (bodyLength_ > limits_.maxBodyBytes) return refuse(413);
    phase_ = Phase::Body;
    expectsContinue_ = expectContinue && bodyLength_ > 0;
    return State::NeedMore;
}

RequestScanner::State RequestScanner::scanChunked(std::string_view bytes) {
    for (;;) {
        // Framing may at most double the body, plus the last chunk line and the trailers.
        if (pos_ - headEnd_ > 2 * limits_.maxBodyBytes + limits_.maxHeadBytes) return refuse(413);
        switch (phase_) {
            case Phase::ChunkSize: {
                const std::string_view line = nextLine(bytes);
                if (line.empty()) {
                    if (bytes.size() - pos_ > kMaxChunkLineBytes) return refuse(400);
                    return State::NeedMore;
                }
                if (line.size() > kMaxChunkLineBytes) return refuse(400);
                const std::string_view text = content(line);
                std::size_t digits = 0, size = 0;
                while (digits < text.size() && cornice::HexDigitValue(text[digits]) >= 0) {
                    size =
                        size * 16 + static_cast<std::size_t>(cornice::HexDigitValue(text[digits]));
                    // Checking after each digit keeps size within the limit before the next
                    // multiplication, so it cannot overflow. "1a" gives 1, then 1 * 16 + 10 = 26.
                    // The digit count also stops endless leading zeros.
                    if (++digits > 16 || size > limits_.maxBodyBytes) return refuse(413);
                }
                if (digits == 0) return refuse(400);
                const std::string_view rest = trim(text.substr(digits));
                if (!rest.empty() && rest.front() != ';') return refuse(400);
                // The sum is checked before any data of this chunk is taken: with a limit of 16, a
                // second chunk of 9 bytes is refused on its size line.
                if (decodedBody_.size() + size > limits_.maxBodyBytes) return refuse(413);
                pos_ += line.size();
                chunkLeft_ = size;
                phase_ = size == 0 ? Phase::Trailers : Phase::ChunkData;
                break;
            }
            case Phase::ChunkData: {
                // Part of a chunk is decoded as it arrives and chunkLeft_ remembers the rest, so a
                // later call never appends the same bytes twice.
                const std::size_t take = std::min(bytes.size() - pos_, chunkLeft_);
                decodedBody_.append(bytes.substr(pos_, take));
                pos_ += take;
                chunkLeft_ -= take;
                if (chunkLeft_ > 0) return State::NeedMore;
                phase_ = Phase::ChunkEnd;
                break;
            }
            case Phase::ChunkEnd: {
                const std::string_view line = nextLine(bytes);
                if (line.empty()) {
                    if (bytes.size() - pos_ > 2) return refuse(400);
                    return State::NeedMore;
                }
                // Data longer than its announced size shows up here: a size of 1 followed by "ab"
                // leaves "b" where the line end belongs.
                if (!content(line).empty()) return refuse(400);
                pos_ += line.size();
                phase_ = Phase::ChunkSize;
                break;
            }
            case Phase::Trailers: {
                const std::string_view line = nextLine(bytes);
                if (line.empty()) return State::NeedMore;
                pos_ += line.size();
                if (content(line).empty()) {
                    requestSize_ = pos_;
                    phase_ = Phase::Done;
                    return State::Complete;
                }
                // The count carries on from the header lines, so 60 of those leave room for 40
                // trailers under a limit of 100.
                if (++headerLines_ > limits_.maxHeaderLines) return refuse(431);
                break;
            }
            default:
                return State::Complete;
        }
    }
}

}  // namespace cornice::httpserver
