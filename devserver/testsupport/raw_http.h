#pragma once

// Test support: a loopback HTTP client that sends exactly the bytes a test gives it, for tests
// that play a hostile or broken client (slow, oversized, malformed requests).
//
//     RawHttpConnection c(port);
//     c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//     std::optional<RawAnswer> a = c.ReadAnswer(std::chrono::seconds(5));

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "devserver/testsupport/sockets.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace cubbo::testsupport {

struct RawAnswer {
    int status = 0;
    std::string head;  // status line and header lines
    std::string body;

    // The first value of a header (name matched without regard to letter case), or "".
    std::string Header(const std::string& name) const {
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end - at - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && colon == name.size() &&
                std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return line.substr(line.find_first_not_of(' ', colon + 1));
            }
            at = end;
        }
        return "";
    }
};

class RawHttpConnection {
  public:
    explicit RawHttpConnection(int port, const char* address = "127.0.0.1") {
        fd_ = NewTCPSocket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawHttpConnection() {
        if (fd_ != kNoSocket) CloseSocket(fd_);
    }
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    bool connected() const { return connected_; }

    // False when the bytes could not all be sent (the server closed or reset the connection).
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n = WriteSocket(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next answer (interim 1xx answers skipped unless keepInterim), read within timeout;
    // nothing when the connection closed or the time ran out first. The body is read by its
    // Content-Length, or until the connection closes when there is none.
    std::optional<RawAnswer> ReadAnswer(std::chrono::milliseconds timeout,
                                        bool keepInterim = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
                if (!fill(deadline)) return std::nullopt;
            }
            RawAnswer answer;
            answer.head = pending_.substr(0, headEnd + 2);
            pending_.erase(0, headEnd + 4);
            if (answer.head.size() < 12) return std::nullopt;
            answer.status = std::atoi(answer.head.substr(9, 3).c_str());
            if (answer.status / 100 == 1) {
                if (keepInterim) return answer;  // interim answers have no body
                continue;
            }
            const std::string length = answer.Header("Content-Length");
            if (length.empty()) {
                while (fill(deadline)) {
                }
                answer.body.swap(pending_);
                return answer;
            }
            const std::size_t size = std::stoul(length);
            while (pending_.size() < size) {
                if (!fill(deadline)) return std::nullopt;
            }
            answer.body = pending_.substr(0, size);
            pending_.erase(0, size);
            return answer;
        }
    }

    // Whether the server closes (or resets) the connection within timeout, reading and dropping
    // whatever it still sends.
    bool ClosedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        return closed_;
    }

  private:
    // Reads what arrives before deadline into pending_; false at the end of the stream or time.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || closed_) return false;
        pollfd p{};
        p.fd = fd_;
        p.events = POLLIN;
#ifdef _WIN32
        if (::WSAPoll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
#else
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
#endif
        char buffer[16384];
        const long n = ReadSocket(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    Socket fd_ = kNoSocket;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

}  // namespace cubbo::testsupport
