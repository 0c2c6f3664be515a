/*
 * Relays HTTP requests from a loopback port to the upstream server and injects the fault chosen by
 * the current mode. Each request runs on a worker thread, passing first through Hold, which may
 * block it, and then through Forward, which fetches the upstream answer and relays or truncates
 * it. The mode and the stopping flag are shared with the test's thread under one mutex, and a
 * condition variable wakes held requests when either changes.
 */
#include "tests/faults/fault_proxy.h"

#include <httplib.h>

#include <stdexcept>

namespace cubbo::faults {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // searched text is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

FaultProxy::FaultProxy(std::string upstreamURL) : upstreamURL_(std::move(upstreamURL)) {
    const std::string prefix = "http://";
    const std::size_t colon = upstreamURL_.rfind(':');
    if (upstreamURL_.rfind(prefix, 0) != 0 || colon == std::string::npos) {
        throw std::invalid_argument("upstream URL must be http://HOST:PORT");
    }
    upstreamHost_ = upstreamURL_.substr(prefix.size(), colon - prefix.size());
    upstreamPort_ = std::stoi(upstreamURL_.substr(colon + 1));

    server_ = std::make_unique<httplib::Server>();
    // Enough workers that held-back requests never starve the others.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
        Hold();
        Forward(req, res);
    };
    server_->Post("/query", forward);
    server_->Post("/idam/token/v4", forward);
    server_->Get(R"(/files/.*)", forward);

    // Binding comes before the thread starts, so url_ is final before a request is handled and
    // Forward can read it without the lock.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fault proxy: cannot bind a loopback port");
    url_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FaultProxy::~FaultProxy() {
    {
        // Held requests must be released first: the listening thread ends only after its workers
        // do, so join would otherwise wait on a stalled one.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

void FaultProxy::SetMode(Mode mode) {
    {
        std::lock_guard lock(mu_);
        mode_ = mode;
    }
    changed_.notify_all();
}

void FaultProxy::Hold() {
    std::unique_lock lock(mu_);
    if (mode_ == Mode::Stall) {
        ++stalledRequests_;
        changed_.wait(lock, [this] { return mode_ != Mode::Stall || stopping_; });
    }
    // Checked after the stall, so a request released by a switch to Slow is delayed too. Later
    // mode changes do not shorten the delay; only destruction does.
    if (mode_ == Mode::Slow && !stopping_) {
        changed_.wait_for(lock, slowDelay_.load(), [this] { return stopping_; });
    }
}

void FaultProxy::Forward(const httplib::Request& req, httplib::Response& res) {
    httplib::Client upstream(upstreamHost_, upstreamPort_);
    upstream.set_read_timeout(120, 0);
    httplib::Headers headers;
    for (const char* name : {"Authorization", "Content-Type", "Accept"}) {
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    }
    const std::string contentType = req.get_header_value("Content-Type");
    httplib::Result answer = req.method == "GET" ? upstream.Get(req.target.c_str(), headers)
                                                 : upstream.Post(req.target.c_str(), headers,
                                                                 req.body, contentType.c_str());
    // Only a failed exchange becomes 502; an HTTP error status from upstream is relayed as it is.
    if (!answer) {
        res.status = 502;
        return;
    }
    std::string body = answer->body;
    const std::string type = answer->get_header_value("Content-Type");
    res.status = answer->status;

    bool cut = false;
    {
        std::lock_guard lock(mu_);
        cut = mode_ == Mode::CutDownloads && req.path.rfind("/files/", 0) == 0;
    }
    if (!cut) {
        ReplaceAll(body, upstreamURL_, url_);
        res.set_content(body, type.empty() ? "application/octet-stream" : type.c_str());
        return;
    }
    // The whole length is announced; half of it is sent before the connection is dropped.
    ++cutDownloads_;
    // The provider runs after Forward has returned, so it shares ownership of the body.
    auto content = std::make_shared<std::string>(std::move(body));
    const std::size_t size = content->size();
    res.set_content_provider(size, "application/octet-stream",
                             [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For 5 bytes, half is 2: the call at offset 0 sends 2 bytes and
                                 // the call at offset 2 fails.
                                 const std::size_t half = content->size() / 2;
                                 if (offset >= half) return false;  // drops the connection
                                 sink.write(content->data() + offset, half - offset);
                                 return true;
                             });
}

}  // namespace cubbo::faults
