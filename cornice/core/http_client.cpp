#include "cornice/core/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cornice/core/curl_library.h"
#include "cornice/core/socket_wait.h"

namespace cornice::http {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// No connection could be made: the name did not resolve or nothing accepted the connection.
bool IsUnreachable(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_COULDNT_CONNECT;
}

// Hosts that must never go through a proxy taken from the environment: loopback servers are
// always reached directly, as are the hosts the environment itself excludes.
std::string NoProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
            list += ',';
            list += v;
        }
    }
    return list;
}

// "scheme://host:port" of a URL, for error texts: never the path or query, which may carry
// secrets.
std::string HostOf(const CurlLibrary& curl, const std::string& url) {
    CURLU* u = curl.url();
    if (u == nullptr) return "?";
    std::string out = "?";
    if (curl.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        curl.url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl.url_get(u, CURLUPART_HOST, &host, 0);
        curl.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (host != nullptr) {
            out = std::string(scheme ? scheme : "") + "://" + host;
            if (port != nullptr) out += std::string(":") + port;
        }
        curl.free(scheme);
        curl.free(host);
        curl.free(port);
    }
    curl.url_cleanup(u);
    return out;
}

// What one read from a connection may take: libcurl's default (16 KiB) splits a large body into
// so many reads, polls and writes to the body's sink that they cost more than the data itself.
constexpr long kReceiveBufferBytes = 256 * 1024;

bool MethodHasBody(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

bool IsFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Exchange {
    const Request& request;
    Response response;
    bool headComplete = false;   // the final answer's head has been read
    bool skipBody = false;       // the body belongs to an answer that is not the final one
    bool streaming = false;      // the body goes to request.sink
    std::optional<Error> abort;  // why a callback stopped the transfer
};

void StartHead(Exchange& ex, std::string_view statusLine) {
    // "HTTP/1.1 404 Not Found": everything after the protocol is the status text.
    ex.response.headers.clear();
    ex.response.status = 0;
    ex.response.statusText.clear();
    ex.headComplete = false;
    ex.skipBody = false;
    ex.streaming = false;
    std::string_view rest = statusLine;
    auto sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : TrimSpace(rest.substr(sp + 1));
    ex.response.statusText = std::string(rest);
    long code = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
    }
    ex.response.status = code;
}

void EndHead(Exchange& ex) {
    long status = ex.response.status;
    if (status >= 100 && status < 200) return;  // an interim answer; the real one follows
    if (ex.request.followRedirects && IsFollowedRedirect(status) &&
        FindHeader(ex.response.headers, "Location")) {
        ex.skipBody = true;  // libcurl follows it; the next answer is read afresh
        return;
    }
    ex.headComplete = true;
    if (ex.request.sink && (!ex.request.streamIf || ex.request.streamIf(ex.response))) {
        ex.streaming = true;
    }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        StartHead(ex, line);
        return n;
    }
    if (ex.headComplete) return n;  // trailers of a chunked body
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty()) {
        EndHead(ex);
        return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !ex.response.headers.empty()) {
        // An obsolete folded continuation of the previous header's value.
        ex.response.headers.back().second += " " + std::string(trimmed);
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    ex.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(TrimSpace(line.substr(colon + 1))));
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex.skipBody) return n;
    if (ex.streaming) {
        Result<void> r = ex.request.sink(std::string_view(data, n));
        if (!r) {
            ex.abort = r.error();
            return 0;  // anything but n aborts the transfer
        }
        return n;
    }
    if (ex.response.body.size() + n > ex.request.maxBodyBytes) {
        ex.abort = Error("http: answer body exceeds " + std::to_string(ex.request.maxBodyBytes) +
                         " bytes");
        return 0;
    }
    ex.response.body.append(data, n);
    return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    Result<std::size_t> r = ex.request.bodyProducer(buffer, size * count);
    if (!r) {
        ex.abort = r.error();
        return CURL_READFUNC_ABORT;
    }
    return std::min(*r, size * count);
}

std::chrono::seconds StallLimitOf(const Request& request) {
    return request.stallLimit.value_or(kDefaultStallLimit);
}

// The tag of a failed exchange that callers may want to recognise, or none. `detail` is
// libcurl's error text.
std::string_view TransportErrorTag(const CurlLibrary& curl, CURL* h, CURLcode code,
                                   std::string_view detail) {
    if (IsUnreachable(code)) return kErrUnreachable;
    if (code != CURLE_OPERATION_TIMEDOUT) return {};
    // A connection that was never made (the connect phase has a limit of its own).
    curl_off_t connectUs = 0;
    curl.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectUs);
    if (connectUs == 0) return kErrUnreachable;
    // The same code ends an exchange at its time limit; libcurl's own text for the low-speed
    // limit tells them apart.
    constexpr std::string_view kTooSlow = "Operation too slow";
    return detail.substr(0, kTooSlow.size()) == kTooSlow ? kErrStalled : std::string_view();
}

int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ex = *static_cast<Exchange*>(user);
    Result<void> r = ex.request.poll();
    if (!r) {
        ex.abort = r.error();
        return 1;  // anything but 0 aborts the transfer
    }
    return 0;
}

// Easy handles kept for reuse: each one holds its open connections, so a request that takes
// a handle back from the pool finds the connection of an earlier request still alive.
class HandlePool {
  public:
    explicit HandlePool(const CurlLibrary& curl) : curl_(curl) {}
    ~HandlePool() {
        for (CURL* h : idle_) curl_.easy_cleanup(h);
    }

    CURL* Take() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();  // the most recently used: its connection is warm
                idle_.pop_back();
                return h;
            }
        }
        return curl_.easy_init();
    }

    void Give(CURL* h) {
        curl_.easy_reset(h);  // forgets the options, keeps the connections
        std::lock_guard<std::mutex> lock(mu_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(h);
            return;
        }
        curl_.easy_cleanup(h);
    }

  private:
    static constexpr size_t kMaxIdle = 16;
    const CurlLibrary& curl_;
    std::mutex mu_;
    std::vector<CURL*> idle_;
};

// Returns the handle to the pool on every path.
class PooledHandle {
  public:
    explicit PooledHandle(HandlePool& pool) : pool_(pool), h_(pool.Take()) {}
    ~PooledHandle() {
        if (h_ != nullptr) pool_.Give(h_);
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    CURL* get() const { return h_; }

  private:
    HandlePool& pool_;
    CURL* h_;
};

class HeaderList {
  public:
    explicit HeaderList(const CurlLibrary& curl) : curl_(curl) {}
    ~HeaderList() { curl_.slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void Add(const std::string& line) { list_ = curl_.slist_append(list_, line.c_str()); }
    curl_slist* get() const { return list_; }

  private:
    const CurlLibrary& curl_;
    curl_slist* list_ = nullptr;
};

// One exchange on a libcurl handle: the handle set up with every option of the request, and the
// state its callbacks fill in. Never moves: libcurl keeps pointers into it.
class Transfer {
  public:
    Transfer(const CurlLibrary& curl, CURL* h, const Request& request, const std::string& noProxy)
        : curl_(curl), h_(h), ex_{request}, headers_(curl) {
        SetUp(noProxy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // What the exchange ended with, given libcurl's code for it.
    Result<Response> Outcome(CURLcode code) {
        if (ex_.abort) return *ex_.abort;
        if (code != CURLE_OK) {
            std::string detail = errbuf_[0] != '\0' ? errbuf_ : curl_.easy_strerror(code);
            return Error("http: " + ex_.request.method + " " + HostOf(curl_, ex_.request.url) +
                             ": " + detail,
                         TransportErrorTag(curl_, h_, code, detail));
        }
        return std::move(ex_.response);
    }

  private:
    void SetUp(const std::string& noProxy) {
        const Request& request = ex_.request;
        CURL* h = h_;
        const CurlLibrary& curl = curl_;
        bool hasContentType = false;
        bool hasExpect = false;
        for (const auto& [name, value] : request.headers) {
            hasContentType = hasContentType || EqualFold(name, "Content-Type");
            hasExpect = hasExpect || EqualFold(name, "Expect");
            // "Name:" would remove a header in libcurl; "Name;" sends it with an empty value.
            headers_.Add(value.empty() ? name + ";" : name + ": " + value);
        }
        const bool hasBody = request.body.has_value() || static_cast<bool>(request.bodyProducer);
        // libcurl would label a body as url-encoded form data on its own.
        if (!hasContentType) headers_.Add("Content-Type:");
        // Waiting for "100 Continue" stalls every upload; send the body at once.
        if (hasBody && !hasExpect) headers_.Add("Expect:");

        curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
        curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl.easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
        curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // HTTP/1.1 keeps the reason phrase of the status line, which callers report.
        curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
        // A proxy tunnel's own answer is not part of the exchange.
        curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl.easy_setopt(h, CURLOPT_HEADERDATA, &ex_);
        curl.easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
        curl.easy_setopt(h, CURLOPT_WRITEDATA, &ex_);
        if (request.followRedirects) {
            curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        }
        if (request.timeout.count() > 0) {
            curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        }
        if (const std::chrono::seconds stall = StallLimitOf(request); stall.count() > 0) {
            // Less than one byte per second over the whole limit counts as no progress.
            curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
        }
        if (request.poll) {
            curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
            curl.easy_setopt(h, CURLOPT_XFERINFODATA, &ex_);
            curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        }

        if (request.bodyProducer) {
            // No length given: sent with chunked transfer encoding.
            curl.easy_setopt(h, CURLOPT_POST, 1L);
            curl.easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
            curl.easy_setopt(h, CURLOPT_READDATA, &ex_);
        } else if (request.body || MethodHasBody(request.method)) {
            // A POST without a body still announces its length (0).
            // A literal, not a string object: an exchange may start while the process exits.
            const char* body = request.body ? request.body->c_str() : "";
            const std::size_t size = request.body ? request.body->size() : 0;
            curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            curl.easy_setopt(h, CURLOPT_POSTFIELDS, body);
        }
        if (request.method == "HEAD") {
            curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (request.method != (hasBody || MethodHasBody(request.method) ? "POST" : "GET")) {
            curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    const CurlLibrary& curl_;
    CURL* h_;
    Exchange ex_;
    char errbuf_[CURL_ERROR_SIZE] = {0};
    HeaderList headers_;
};

// The exchanges of one DoConcurrently call, driven from the calling thread through one libcurl
// multi handle, which keeps their connections alive from one exchange to the next. One thread
// waiting on every connection at once wakes up far less often than one thread per connection,
// and every wake-up of a thread costs, most of all on virtual machines.
//
// libcurl names the connections to watch and its next deadline; the loop waits on exactly
// those and tells libcurl which connection is ready. (Left to find that out itself, as
// curl_multi_perform does, libcurl asks the system about every connection in turn, several
// system calls per read of one of them.)
class ConcurrentExchanges {
  public:
    ConcurrentExchanges(const CurlLibrary& curl, CURLM* multi, const std::string& noProxy)
        : curl_(curl), multi_(multi), noProxy_(noProxy), handles_(curl) {
        curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &OnSocket);
        curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &OnTimer);
        curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    ConcurrentExchanges(const ConcurrentExchanges&) = delete;
    ConcurrentExchanges& operator=(const ConcurrentExchanges&) = delete;
    ~ConcurrentExchanges() {
        for (auto& [h, running] : running_) {
            curl_.multi_remove_handle(multi_, h);
            handles_.Give(h);
        }
        running_.clear();
        curl_.multi_cleanup(multi_);
    }

    void Run(const ExchangeQueue& next, unsigned parallel) {
        next_ = &next;
        parallel_ = parallel;
        for (;;) {
            StartMore();
            if (running_.empty()) return;
            if (Result<void> stepped = Step(); !stepped) {
                EndAll(stepped.error());
                continue;
            }
            EndFinished();
        }
    }

  private:
    // The longest wait without looking at the connections: at least this often each exchange's
    // progress callback runs (a caller's cancel) while every server is silent.
    static constexpr std::chrono::milliseconds kLongestWait{1000};

    using Clock = std::chrono::steady_clock;

    struct Running {
        Running(QueuedExchange q, const CurlLibrary& curl, CURL* h, const std::string& noProxy)
            : queued(std::move(q)), transfer(curl, h, queued.request, noProxy) {}
        QueuedExchange queued;
        Transfer transfer;
    };

    // libcurl: start, change or stop watching socket s (CURL_POLL_IN, _OUT, _INOUT, _REMOVE).
    static int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto& self = *static_cast<ConcurrentExchanges*>(user);
        if (what == CURL_POLL_REMOVE) {
            self.watched_.erase(s);
        } else {
            self.watched_[s] = what;
        }
        return 0;
    }

    // libcurl: its next deadline is in timeoutMs (0: at once), or there is none (-1).
    static int OnTimer(CURLM*, long timeoutMs, void* user) {
        auto& self = *static_cast<ConcurrentExchanges*>(user);
        if (timeoutMs < 0) {
            self.deadline_.reset();
        } else {
            self.deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        }
        return 0;
    }

    // Waits until a watched connection is ready or libcurl's deadline has come, whichever is
    // first, and lets libcurl act on it.
    Result<void> Step() {
        if (DeadlineHasCome()) return ActOnDeadline();
        auto wait = kLongestWait;
        if (deadline_) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                                                Clock::now()));
        }
        std::vector<WaitedSocket> sockets;
        sockets.reserve(watched_.size());
        for (const auto& [s, what] : watched_) sockets.push_back(Watch(s, what));
        Result<int> ready = WaitForSockets(sockets, wait);
        if (!ready) return ready.error();
        if (*ready == 0) {
            if (DeadlineHasCome()) return cornice::Ok();  // the next step's
            // A long silence: libcurl looks at every connection once, ready or not.
            for (const WaitedSocket& w : sockets) {
                if (Result<void> acted = Act(w.fd, 0); !acted) return acted;
            }
            return cornice::Ok();
        }
        // libcurl may stop watching a socket while acting on another; acting on one it no
        // longer knows does nothing.
        for (const WaitedSocket& w : sockets) {
            if (const int events = ReadyEvents(w); events != 0) {
                if (Result<void> acted = Act(w.fd, events); !acted) return acted;
            }
        }
        return cornice::Ok();
    }

    bool DeadlineHasCome() const { return deadline_ && *deadline_ <= Clock::now(); }

    // Lets libcurl act on what is due: stall limits, new exchanges waiting to send.
    Result<void> ActOnDeadline() {
        deadline_.reset();
        return Act(CURL_SOCKET_TIMEOUT, 0);
    }

    // Lets libcurl act on socket s, ready for events (CURL_CSELECT_*; 0: unknown), or on its
    // deadline (CURL_SOCKET_TIMEOUT).
    Result<void> Act(curl_socket_t s, int events) {
        int active = 0;
        if (CURLMcode code = curl_.multi_socket_action(multi_, s, events, &active);
            code != CURLM_OK) {
            return Error("http: " + std::string(curl_.multi_strerror(code)));
        }
        return cornice::Ok();
    }

    // Starts the next exchange; false when there is none.
    bool Start(const ExchangeQueue& next) {
        std::optional<QueuedExchange> queued = next();
        if (!queued) return false;
        CURL* h = handles_.Take();
        if (h == nullptr) {
            queued->done(Error("http: cannot create a transfer handle"));
            return true;
        }
        auto running = std::make_unique<Running>(std::move(*queued), curl_, h, noProxy_);
        if (CURLMcode code = curl_.multi_add_handle(multi_, h); code != CURLM_OK) {
            handles_.Give(h);
            running->queued.done(Error("http: " + std::string(curl_.multi_strerror(code))));
            return true;
        }
        running_.emplace(h, std::move(running));
        return true;
    }

    // Starts exchanges until `parallel` run or the queue has no more.
    void StartMore() {
        while (more_ && running_.size() < parallel_) more_ = Start(*next_);
    }

    // Hands every exchange that ended to its caller. The exchanges that take their places are
    // started, and their requests sent, first: the servers work on them while the callers deal
    // with what ended (writing files, say), instead of waiting for that.
    void EndFinished() {
        std::vector<std::pair<std::unique_ptr<Running>, Result<Response>>> ended;
        int left = 0;
        while (CURLMsg* msg = curl_.multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            // The message lives no longer than the handle's place in the multi handle.
            CURL* h = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = running_.find(h);
            if (it == running_.end()) continue;
            std::unique_ptr<Running> running = std::move(it->second);
            running_.erase(it);
            curl_.multi_remove_handle(multi_, h);
            Result<Response> outcome = running->transfer.Outcome(code);
            handles_.Give(h);
            ended.emplace_back(std::move(running), std::move(outcome));
        }
        if (ended.empty()) return;
        StartMore();
        // New exchanges ask to be acted on at once: that sends their requests.
        if (DeadlineHasCome()) {
            if (Result<void> acted = ActOnDeadline(); !acted) EndAll(acted.error());
        }
        for (auto& [running, outcome] : ended) running->queued.done(std::move(outcome));
    }

    // The multi handle itself failed: every exchange still running ends with that error.
    void EndAll(const Error& error) {
        auto running = std::move(running_);
        running_.clear();
        for (auto& [h, r] : running) {
            curl_.multi_remove_handle(multi_, h);
            handles_.Give(h);
            r->queued.done(error);
        }
    }

    const CurlLibrary& curl_;
    CURLM* multi_;
    const std::string& noProxy_;
    // The batch's own handles: reused within it, their connections kept in the multi handle.
    HandlePool handles_;
    std::map<CURL*, std::unique_ptr<Running>> running_;
    // The connections libcurl asked to watch, with what to watch them for (CURL_POLL_*).
    std::map<curl_socket_t, int> watched_;
    std::optional<Clock::time_point> deadline_;
    const ExchangeQueue* next_ = nullptr;
    unsigned parallel_ = 1;
    bool more_ = true;  // the queue may have more exchanges
};

class CurlHttpClient : public HttpClient {
  public:
    CurlHttpClient() : noProxy_(NoProxyList()) {}

    Result<Response> Do(const Request& request) override {
        // libcurl is loaded by the first exchange, so programs that never make one never load it.
        Result<const CurlLibrary*> loaded = Curl();
        if (!loaded) return loaded.error();
        const CurlLibrary& curl = **loaded;
        PooledHandle handle(PoolOf(curl));
        if (handle.get() == nullptr) return Error("http: cannot create a transfer handle");
        Transfer transfer(curl, handle.get(), request, noProxy_);
        return transfer.Outcome(curl.easy_perform(handle.get()));
    }

    void DoConcurrently(const ExchangeQueue& next, unsigned parallel) override {
        Result<const CurlLibrary*> loaded = Curl();
        CURLM* multi = loaded ? (*loaded)->multi_init() : nullptr;
        if (multi == nullptr) {
            // Each exchange then ends with the reason (libcurl missing) on its own.
            HttpClient::DoConcurrently(next, parallel);
            return;
        }
        ConcurrentExchanges(**loaded, multi, noProxy_).Run(next, std::max(parallel, 1u));
    }

  private:
    // The pool is made with the first exchange, once libcurl is loaded.
    HandlePool& PoolOf(const CurlLibrary& curl) {
        std::call_once(poolMade_, [&] { pool_.emplace(curl); });
        return *pool_;
    }

    std::once_flag poolMade_;
    std::optional<HandlePool> pool_;
    const std::string noProxy_;
};

}  // namespace

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (EqualFold(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ContentLengthOf(const Response& head) {
    const std::optional<std::string> value = FindHeader(head.headers, "Content-Length");
    if (!value || value->empty() || value->size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

void HttpClient::DoConcurrently(const ExchangeQueue& next, unsigned /*parallel*/) {
    while (std::optional<QueuedExchange> queued = next()) queued->done(Do(queued->request));
}

std::shared_ptr<HttpClient> NewCurlHttpClient() {
    return std::make_shared<CurlHttpClient>();
}

std::shared_ptr<HttpClient> DefaultHttpClient() {
    static const std::shared_ptr<HttpClient> client = NewCurlHttpClient();
    return client;
}

}  // namespace cornice::http
