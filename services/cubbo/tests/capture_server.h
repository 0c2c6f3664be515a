/*
 * The constructor starts an accept thread, which gives each accepted connection a thread running
 * serve: read a request, record it, send the configured answer, repeat. Tests set the answer and
 * fetch the records from their own thread, so that state and the lists of sockets and threads are
 * guarded by one mutex, which is not held during socket reads and writes. Destruction shuts the
 * sockets down to wake blocked threads and then joins them.
 */
#pragma once

// A loopback HTTP/1.1 server for the transport's tests that records every request exactly as
// it arrived (chunked bodies joined, nothing parsed away) and answers with a configured status
// and body, or with raw bytes after which it closes the connection. One thread per connection,
// connections kept alive.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devserver/testsupport/sockets.h"

namespace services::cubbo::testing {

struct CapturedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int remotePort = 0;  // the client's side of the connection

    // The first header of that name (any letter case), "" when absent.
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            // The four-iterator std::equal also compares the lengths, so "Host" does not match
            // "Hostname".
            if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                    // std::tolower is undefined for negative values, hence the cast from char.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return "";
    }
};

class CaptureServer {
    using Socket = ::cubbo::testsupport::Socket;

  public:
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. The socket is listening before the thread starts, so a client may connect as soon as
    // the constructor returns.
    CaptureServer() {
        listenFd_ = ::cubbo::testsupport::NewTCPSocket();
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

    // The order matters: stopping_ is set before the listening socket is shut down, and the accept
    // thread is joined before the connections are handled, so no connection or thread can be added
    // after the lists are read.
    ~CaptureServer() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        ::cubbo::testsupport::ShutdownSocket(listenFd_);
        ::cubbo::testsupport::CloseSocket(listenFd_);
        acceptThread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (Socket fd : openFds_) ::cubbo::testsupport::ShutdownSocket(fd);
            // The threads are moved out and joined without the lock, because serve takes mu_ on
            // its way out and would otherwise deadlock with the join.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    void Answer(int status, std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        status_ = status;
        body_ = std::move(body);
        // Clearing raw_ matters because serve prefers it over status_ and body_ while it is set.
        raw_.reset();
    }

    // The next answers are these bytes as they stand; the connection is closed after them.
    void AnswerRaw(std::string bytes) {
        std::lock_guard<std::mutex> lock(mu_);
        raw_ = std::move(bytes);
    }

    std::vector<CapturedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }

  private:
    void acceptLoop() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            Socket fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd == ::cubbo::testsupport::kNoSocket) return;
            std::lock_guard<std::mutex> lock(mu_);
            // A connection accepted during shutdown is closed here without a thread.
            if (stopping_) {
                ::cubbo::testsupport::CloseSocket(fd);
                return;
            }
            // Both lists change under the lock that serve needs to erase its socket, so even a
            // very short connection finds its entry there.
            openFds_.push_back(fd);
            threads_.emplace_back([this, fd, port = ntohs(peer.sin_port)] { serve(fd, port); });
        }
    }

    // Reads from the connection until `buf` holds at least `n` bytes; false at its end.
    static bool fill(Socket fd, std::string& buf, std::size_t n) {
        char chunk[65536];
        while (buf.size() < n) {
            // A read may bring more than was asked for; the surplus stays in buf for the next
            // line, body or request.
            long got = ::cubbo::testsupport::ReadSocket(fd, chunk, sizeof chunk);
            if (got <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Reads one line (without its CR LF) from the front of buf.
    static std::optional<std::string> line(Socket fd, std::string& buf) {
        std::size_t end;
        while ((end = buf.find("\r\n")) == std::string::npos) {
            // One byte more than is held means "wait for more data". The search then starts again
            // from the front, so a CR LF split between two reads is found.
            if (!fill(fd, buf, buf.size() + 1)) return std::nullopt;
        }
        std::string text = buf.substr(0, end);
        buf.erase(0, end + 2);
        return text;
    }

    static bool readRequest(Socket fd, std::string& buf, CapturedRequest& req) {
        auto start = line(fd, buf);
        if (!start) return false;
        // In "GET /query HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters
        // from position 4.
        std::size_t sp1 = start->find(' '), sp2 = start->rfind(' ');
        req.method = start->substr(0, sp1);
        req.path = start->substr(sp1 + 1, sp2 - sp1 - 1);
        for (;;) {
            auto header = line(fd, buf);
            if (!header) return false;
            if (header->empty()) break;
            std::size_t colon = header->find(':');
            std::string value = header->substr(colon + 1);
            // For an empty value the search gives npos and erase clears the string, which is
            // harmless.
            value.erase(0, value.find_first_not_of(' '));
            req.headers.emplace_back(header->substr(0, colon), value);
        }
        if (req.Header("Transfer-Encoding") == "chunked") {
            for (;;) {
                auto size = line(fd, buf);
                if (!size) return false;
                // Chunk sizes are hexadecimal: "1a" is 26 bytes. Parsing stops at the first other
                // character, so an extension after ";" is ignored.
                std::size_t n = std::stoul(*size, nullptr, 16);
                if (n == 0) {
                    while (true) {  // trailers up to the empty line
                        auto trailer = line(fd, buf);
                        if (!trailer) return false;
                        if (trailer->empty()) return true;
                    }
                }
                // The 2 extra bytes are the CR LF that closes the chunk; they are erased with it
                // but not added to the body.
                if (!fill(fd, buf, n + 2)) return false;
                req.body.append(buf, 0, n);
                buf.erase(0, n + 2);
            }
        }
        std::string length = req.Header("Content-Length");
        // Without a Content-Length the body is empty, and the bytes that follow are taken as the
        // next request.
        std::size_t n = length.empty() ? 0 : std::stoul(length);
        if (!fill(fd, buf, n)) return false;
        req.body = buf.substr(0, n);
        buf.erase(0, n);
        return true;
    }

    static std::string reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 401:
                return "Unauthorized";
            case 500:
                return "Internal Server Error";
            case 502:
                return "Bad Gateway";
            default:
                return "Status";
        }
    }

    void serve(Socket fd, int remotePort) {
        std::string buf;
        for (;;) {
            CapturedRequest req;
            req.remotePort = remotePort;
            if (!readRequest(fd, buf, req)) break;
            std::string answer;
            bool close = false;
            {
                // The request is recorded before its answer is sent, so a test that has received
                // the answer will find the request in Requests(). The same lock covers the choice
                // of answer, so a concurrent Answer() cannot mix an old status with a new body.
                std::lock_guard<std::mutex> lock(mu_);
                requests_.push_back(req);
                if (raw_) {
                    answer = *raw_;
                    close = true;
                } else {
                    answer = "HTTP/1.1 " + std::to_string(status_) + " " + reason(status_) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\n\r\n" + body_;
                }
            }
            // A write may take just part of the answer, so the loop goes on from what was sent.
            for (std::size_t sent = 0; sent < answer.size();) {
                long n = ::cubbo::testsupport::WriteSocket(fd, answer.data() + sent,
                                                         answer.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (close) break;
        }
        ::cubbo::testsupport::ShutdownSocket(fd);
        // Erasing and closing happen under one lock, so the destructor cannot shut down a socket
        // number that has been closed and perhaps reused.
        std::lock_guard<std::mutex> lock(mu_);
        openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
        ::cubbo::testsupport::CloseSocket(fd);
    }

    Socket listenFd_ = ::cubbo::testsupport::kNoSocket;
    int port_ = 0;
    std::thread acceptThread_;
    // Guards the members below it; mutable so that Requests() can lock it while const.
    mutable std::mutex mu_;
    bool stopping_ = false;
    std::vector<Socket> openFds_;
    std::vector<std::thread> threads_;
    int status_ = 200;
    std::string body_ = "{\"data\":null}";
    std::optional<std::string> raw_;
    std::vector<CapturedRequest> requests_;
};

}  // namespace services::cubbo::testing
