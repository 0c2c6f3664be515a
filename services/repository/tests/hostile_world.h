#pragma once

// A small hostile world for the working-copy tests: a server that answers the GraphQL
// operations with chosen records (or a chosen refusal) and serves chosen bytes, framed the way
// a broken or malicious server would frame them. The reference server never misbehaves; this
// one does nothing else.
//
//     HostileServer server;
//     server.Serve("a", {"the bytes", Framing::CloseDelimited});
//     server.Answer("fetchAssetByTitle", {{"assetByTitle", Asset("r1", {File("/a.txt", "a", sha)})}});
//
// In answers, "@CONTENT@" stands for the address of the byte server ("@CONTENT@/a" serves "a").

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "devserver/testsupport/sockets.h"
#include "services/repository/sha256_stream.h"

namespace services::repository::testing {

using nlohmann::json;

// How a body is framed on the wire.
enum class Framing {
    Length,          // a true Content-Length
    CloseDelimited,  // no length at all: the body ends when the connection closes
    ShortOfLength,   // announces more bytes than it sends, then closes
    Stall,           // announces the length, sends half, then sends nothing more until the
                     // client goes away
};

struct ServedContent {
    std::string bytes;
    Framing framing = Framing::Length;
};

inline std::string Sha256Of(std::string_view content) {
    Sha256Stream sha;
    sha.Update(content);
    return *sha.HexDigest();
}

// Records of an answer, in the shape of the schema.
inline json FileRecord(const std::string& path, const std::string& sha256,
                       const std::string& content) {
    return {{"id", "f-" + path},     {"filename", path}, {"path", path},
            {"sha256", sha256},      {"contentType", ""}, {"url", "@CONTENT@/" + content}};
}
inline json RevisionRecord(const std::string& id, json files, json dependencies = json::array(),
                           json artifacts = json::array()) {
    return {{"__typename", "AssetRevision"}, {"id", id},
            {"files", std::move(files)},      {"dependencies", std::move(dependencies)},
            {"jobs", json::array()},          {"artifacts", std::move(artifacts)}};
}
inline json AssetRecord(const std::string& title, json latest) {
    return {{"__typename", "Asset"}, {"id", "asset-" + title}, {"title", title},
            {"category", ""},        {"tags", json::array()},  {"latest", std::move(latest)}};
}

// Serves bytes exactly as told over a plain socket: the one way to send a body without any
// length, or one shorter than the length it announced.
class ByteServer {
  public:
    ByteServer() {
        listener_ = ::cubbo::testsupport::NewTCPSocket();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ == ::cubbo::testsupport::kNoSocket || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
            ::listen(listener_, 16)) {
            throw std::runtime_error("byte server: cannot listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~ByteServer() {
        // Wakes the accept below (shutdown on POSIX, close on Windows).
        ::cubbo::testsupport::ShutdownSocket(listener_);
        ::cubbo::testsupport::CloseSocket(listener_);
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Serve(const std::string& name, ServedContent content) {
        std::lock_guard lock(mu_);
        contents_[name] = std::move(content);
    }
    int requests() const { return requests_.load(); }

  private:
    void Loop() {
        for (;;) {
            const ::cubbo::testsupport::Socket conn = ::accept(listener_, nullptr, nullptr);
            if (conn == ::cubbo::testsupport::kNoSocket) return;
            Answer(conn);
            ::cubbo::testsupport::CloseSocket(conn);
        }
    }

    void Answer(::cubbo::testsupport::Socket conn) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const long n = ::cubbo::testsupport::ReadSocket(conn, buf, sizeof buf);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        requests_++;
        // "GET /<name> HTTP/1.1"
        const std::size_t start = head.find(' ') + 2;
        const std::string name = head.substr(start, head.find(' ', start) - start);
        ServedContent content;
        bool found = false;
        {
            std::lock_guard lock(mu_);
            auto it = contents_.find(name);
            if (it != contents_.end()) {
                content = it->second;
                found = true;
            }
        }
        std::string answer;
        if (!found) {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
            if (content.framing == Framing::Length || content.framing == Framing::Stall) {
                answer += "Content-Length: " + std::to_string(content.bytes.size()) + "\r\n";
            } else if (content.framing == Framing::ShortOfLength) {
                answer += "Content-Length: " + std::to_string(content.bytes.size() + 1000) + "\r\n";
            }
            answer += "Connection: close\r\n\r\n";
            answer += content.framing == Framing::Stall
                          ? content.bytes.substr(0, content.bytes.size() / 2)
                          : content.bytes;
        }
        for (std::size_t sent = 0; sent < answer.size();) {
            const long n = ::cubbo::testsupport::WriteSocket(conn, answer.data() + sent,
                                                             answer.size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        if (found && content.framing == Framing::Stall) {
            // Until the client closes the connection.
            while (::cubbo::testsupport::ReadSocket(conn, buf, sizeof buf) > 0) {
            }
        }
        ::shutdown(conn, ::cubbo::testsupport::kShutWrite);
    }

    ::cubbo::testsupport::Socket listener_ = ::cubbo::testsupport::kNoSocket;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, ServedContent> contents_;
    std::atomic<int> requests_{0};
};

// Answers GraphQL operations by name with chosen "data" (an operation without an answer gets
// {"data": null}), or every request with a chosen HTTP status; bytes come from a ByteServer.
class HostileServer {
  public:
    HostileServer() {
        server_.Post("/query", [this](const httplib::Request& req, httplib::Response& res) {
            std::string op;
            if (req.is_multipart_form_data()) {
                op = json::parse(req.get_file_value("operations").content, nullptr, false)
                         .value("operationName", "");
            } else {
                op = json::parse(req.body, nullptr, false).value("operationName", "");
            }
            std::lock_guard lock(mu_);
            operations_.push_back(op);
            if (refusal_ != 0) {
                res.status = refusal_;
                res.set_content("refused", "text/plain");
                return;
            }
            auto it = answers_.find(op);
            std::string body = json{{"data", it == answers_.end() ? json() : it->second}}.dump();
            for (std::size_t at; (at = body.find("@CONTENT@")) != std::string::npos;) {
                body.replace(at, 9, bytes_.url());
            }
            res.set_content(body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the destructor would wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostileServer() {
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Answer(const std::string& operation, json data) {
        std::lock_guard lock(mu_);
        answers_[operation] = std::move(data);
    }
    // Every request is answered with this status (0: answer normally).
    void Refuse(int status) {
        std::lock_guard lock(mu_);
        refusal_ = status;
    }
    void Serve(const std::string& name, ServedContent content) {
        bytes_.Serve(name, std::move(content));
    }
    int downloads() const { return bytes_.requests(); }
    std::vector<std::string> operations() {
        std::lock_guard lock(mu_);
        return operations_;
    }

  private:
    ByteServer bytes_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, json> answers_;
    std::vector<std::string> operations_;
    int refusal_ = 0;
};

}  // namespace services::repository::testing
