/*
 * Accepts loopback connections on one thread and gives each connection a thread of its own, which
 * answers requests until the client closes or a read or write fails. Conn buffers the socket's
 * input, so that header lines and body bytes come from the same buffer and nothing read ahead is
 * lost between requests. The body size goes into an atomic before the answer is sent, so a client
 * that has its answer can read its own count. The destructor waits for all these threads, so
 * clients have to close their connections for it to finish.
 */
#include "upload_sink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// Buffered reading from one connection.
class Conn {
  public:
    explicit Conn(int fd) : fd_(fd), buf_(kBufferSize) {}

    // One line without its CR LF; false at the connection's end.
    bool Line(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == end_ && !refill()) return false;
            char c = buf_[pos_++];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            line += c;
        }
    }

    // Reads and discards n bytes.
    bool Skip(std::uint64_t n) {
        // A body may span many buffers: with 100 bytes left in the buffer and n = 300, the first
        // turn takes 100 and the next takes 200 after a refill, if that many arrived.
        while (n > 0) {
            if (pos_ == end_ && !refill()) return false;
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
            pos_ += take;
            n -= take;
        }
        return true;
    }

    bool Write(const std::string& text) {
        // write may take only part of the text, so the loop goes on from the first unsent byte.
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t n = ::write(fd_, text.data() + sent, text.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    // Overwrites the buffer from its start, so it may be called only when pos_ has reached end_.
    // The end of the connection and a read error both give false.
    bool refill() {
        ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n <= 0) return false;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }

    int fd_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold; hence the detour
    // through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

UploadSink::UploadSink() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one; getsockname below reads it back for
    // Url.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listenFd_, 16);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

UploadSink::~UploadSink() {
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    // Only the accept thread adds to connections_, so the list can be walked without a lock once
    // that thread has ended.
    acceptThread_.join();
    for (auto& t : connections_) t.join();
}

void UploadSink::acceptLoop() {
    for (;;) {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void UploadSink::serve(int fd) {
    Conn conn(fd);
    std::string line;
    while (conn.Line(line)) {  // the request line
        // Declared inside the loop, so that nothing carries over from the previous request on the
        // same connection.
        bool chunked = false, expectContinue = false;
        std::uint64_t length = 0;
        while (conn.Line(line) && !line.empty()) {
            std::string header = lower(line);
            // 15 is the length of "content-length:", and stoull skips the blank after it:
            // "content-length: 42" gives 42.
            if (header.rfind("content-length:", 0) == 0) length = std::stoull(header.substr(15));
            if (header.rfind("transfer-encoding:", 0) == 0 &&
                header.find("chunked") != std::string::npos) {
                chunked = true;
            }
            if (header.rfind("expect:", 0) == 0 &&
                header.find("100-continue") != std::string::npos) {
                expectContinue = true;
            }
        }
        // Sent before the body is read, because a client that asked for it may hold the body back
        // until then.
        if (expectContinue && !conn.Write("HTTP/1.1 100 Continue\r\n\r\n")) break;
        std::uint64_t body = 0;
        bool ok = true;
        if (chunked) {
            for (;;) {
                if (!conn.Line(line)) {
                    ok = false;
                    break;
                }
                // Chunk sizes are hexadecimal, so "1a" means 26; parsing stops at a ";" that
                // starts an extension.
                std::uint64_t n = std::stoull(line, nullptr, 16);
                if (n == 0) {
                    // After the zero chunk come optional trailer lines and an empty line. They
                    // have to be consumed, or the next request would start in the middle of them.
                    while ((ok = conn.Line(line)) && !line.empty()) {
                    }
                    break;
                }
                // The two extra bytes are the CR LF after the data: for a chunk of 5 bytes, 7 are
                // skipped and 5 are counted.
                if (!conn.Skip(n + 2)) {
                    ok = false;
                    break;
                }
                body += n;
            }
        } else {
            ok = conn.Skip(length);
            body = length;
        }
        if (!ok) break;
        lastBodyBytes_ = body;
        const std::string answer = R"({"data":{"jobAddFiles":{"id":"job-1"}}})";
        if (!conn.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(answer.size()) + "\r\n\r\n" + answer)) {
            break;
        }
    }
    ::close(fd);
}
