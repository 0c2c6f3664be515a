#include "cornice/httpserver/guarded_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cornice/platform/server_socket.h"

namespace cornice::httpserver {

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal the connection is read and the bytes dropped for a short while, so that the
// client can read the answer instead of a reset (closing a socket with unread input resets it).
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kMaxDrainBytes = 1 << 20;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kMaxAcceptsPerRound = 64;

}  // namespace

const char* ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "Error";
    }
}

namespace {

using platform::kNoSocket;
using platform::NativeSocket;

// Waits until s can take more bytes, at most until deadline.
bool waitWritable(NativeSocket s, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        std::vector<platform::SocketWait> wait{{s, true, false}};
        if (!platform::WaitForSockets(wait, left)) return false;
        if (wait[0].ready) return true;
    }
}

// One client connection: its socket and the bytes of its current request.
struct Connection {
    NativeSocket fd = kNoSocket;
    platform::SocketAddress remote, local;
    std::string buffer;  // this request's bytes from its first one (and what followed them)
    std::optional<RequestScanner> scanner;
    Clock::time_point deadline;
    Clock::time_point waitingSince;
    std::size_t served = 0;
    bool continueSent = false;
    bool draining = false;
    bool peerClosed = false;
    std::size_t drained = 0;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd != kNoSocket) platform::CloseSocket(fd);
    }
};

// What the routes read and write for one request: its bytes, already received in full, and
// the socket for the answer, written within the answer's time limit.
class BufferedRequestStream : public httplib::Stream {
  public:
    BufferedRequestStream(const Connection& c, std::string_view request,
                          Clock::time_point writeDeadline)
        : c_(c), request_(request), deadline_(writeDeadline) {}

    bool is_readable() const override { return pos_ < request_.size(); }
    bool is_writable() const override { return !failed_ && waitWritable(c_.fd, deadline_); }

    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, request_.size() - pos_);
        std::memcpy(ptr, request_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t done = 0;
        while (!failed_ && done < size) {
            const long n = platform::SendSome(c_.fd, ptr + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == platform::kWouldBlock) {
                if (!waitWritable(c_.fd, deadline_)) failed_ = true;
            } else {
                failed_ = true;
            }
        }
        return failed_ ? -1 : static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remote.ip;
        port = c_.remote.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local.ip;
        port = c_.local.port;
    }
    socket_t socket() const override { return c_.fd; }

    bool failed() const { return failed_; }

  private:
    const Connection& c_;
    std::string_view request_;
    std::size_t pos_ = 0;
    Clock::time_point deadline_;
    bool failed_ = false;
};

// The request a handler on this thread is handling, for RequestBody.
struct CurrentRequest {
    const httplib::Request* request = nullptr;
    std::string_view body;
};
thread_local CurrentRequest tCurrent;

}  // namespace

std::string_view RequestBody(const httplib::Request& req) {
    return tCurrent.request == &req ? tCurrent.body : std::string_view(req.body);
}

// cpp-httplib's server, used for routing and answering one buffered request at a time, plus the
// guard: the listening socket, the thread that reads requests and the workers.
struct GuardedServer::Engine : public httplib::Server {
    explicit Engine(ServerLimits l) : limits(l) {
        // Only for the Keep-Alive header of the answers: the guard applies both.
        set_keep_alive_max_count(limits.maxRequestsPerConnection);
        set_keep_alive_timeout(
            std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
    }
    ~Engine() override {
        svr_sock_ = INVALID_SOCKET;
        if (listenFd != kNoSocket) platform::CloseSocket(listenFd);
    }

    void listenOn(NativeSocket fd) {
        if (listenFd != kNoSocket) platform::CloseSocket(listenFd);
        listenFd = fd;
        // cpp-httplib stops writing streamed answers once it finds no listening socket of its
        // own: it is shown ours.
        svr_sock_ = fd;
    }
    Result<void> serve();
    void wake() { wakeSignal.Signal(); }

    // ---- the reading thread ----
    void acceptConnections();
    void readFrom(std::unique_ptr<Connection>& c);
    void scan(std::unique_ptr<Connection>& c);
    void refuse(Connection& c, int status);
    void takeBackReturned();
    std::chrono::milliseconds waitTime() const;
    void expireDeadlines();
    void dispatch(std::unique_ptr<Connection> c);

    // ---- workers ----
    void work();
    bool handle(Connection& c);

    ServerLimits limits;
    std::function<Refusal(int)> refusal;
    NativeSocket listenFd = kNoSocket;
    platform::WakeSignal wakeSignal;  // ends the reading thread's wait
    std::atomic<bool> stopping{false};

    std::vector<std::unique_ptr<Connection>> waiting;  // the reading thread's alone

    std::mutex mu;
    std::condition_variable jobReady;
    std::deque<std::unique_ptr<Connection>> jobs;
    std::vector<std::unique_ptr<Connection>> returned;  // kept alive, back from a worker
    bool workersEnd = false;
};

void GuardedServer::Engine::acceptConnections() {
    for (int i = 0; i < kMaxAcceptsPerRound; ++i) {
        auto c = std::make_unique<Connection>();
        const platform::AcceptOutcome outcome =
            platform::AcceptConnection(listenFd, c->fd, c->remote, c->local);
        if (outcome != platform::AcceptOutcome::Accepted) {
            // Out of descriptors: make room by closing the connection that waited longest.
            if (outcome == platform::AcceptOutcome::OutOfDescriptors && !waiting.empty()) {
                auto oldest = std::min_element(
                    waiting.begin(), waiting.end(),
                    [](auto& a, auto& b) { return a->waitingSince < b->waitingSince; });
                waiting.erase(oldest);
            }
            return;
        }
        c->scanner.emplace(limits.request);
        c->waitingSince = Clock::now();
        c->deadline = c->waitingSince + limits.idleTime;
        if (waiting.size() >= limits.maxWaitingConnections) {
            auto oldest = std::min_element(waiting.begin(), waiting.end(), [](auto& a, auto& b) {
                return a->waitingSince < b->waitingSince;
            });
            waiting.erase(oldest);
        }
        waiting.push_back(std::move(c));
    }
}

// Reads what has arrived; c is reset when the connection is closed or handed to a worker.
void GuardedServer::Engine::readFrom(std::unique_ptr<Connection>& c) {
    char chunk[kReadChunk];
    while (c) {
        const long n = platform::ReceiveSome(c->fd, chunk, sizeof chunk);
        if (n < 0) {
            if (n != platform::kWouldBlock) c.reset();
            return;
        }
        if (n == 0) {
            // The client is done sending: a request still incomplete can never be answered.
            c.reset();
            return;
        }
        if (c->draining) {
            c->drained += static_cast<std::size_t>(n);
            if (c->drained > kMaxDrainBytes) c.reset();
            continue;
        }
        if (c->buffer.empty()) c->deadline = Clock::now() + limits.requestTime;
        c->buffer.append(chunk, static_cast<std::size_t>(n));
        scan(c);
    }
}

void GuardedServer::Engine::scan(std::unique_ptr<Connection>& c) {
    switch (c->scanner->Scan(c->buffer)) {
        case RequestScanner::State::Refused:
            refuse(*c, c->scanner->RefusalStatus());
            return;
        case RequestScanner::State::Complete:
            dispatch(std::move(c));
            return;
        case RequestScanner::State::NeedMore:
            if (c->scanner->ExpectsContinue() && !c->continueSent) {
                // The client waits for this before it sends the body; the routes never see
                // the Expect line, so it is answered only once.
                constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                (void)platform::SendSome(c->fd, kContinue.data(), kContinue.size());
                c->continueSent = true;
            }
            return;
    }
}

void GuardedServer::Engine::refuse(Connection& c, int status) {
    Refusal r =
        refusal ? refusal(status) : Refusal{"", "text/plain; charset=utf-8", ReasonPhrase(status)};
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                               "\r\n" + r.headerLines + "Content-Type: " + r.contentType +
                               "\r\nContent-Length: " + std::to_string(r.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + r.body;
    // A short answer fits the socket's buffer; whatever does not is dropped.
    (void)platform::SendSome(c.fd, answer.data(), answer.size());
    platform::ShutdownSending(c.fd);
    c.draining = true;
    std::string().swap(c.buffer);
    c.deadline = Clock::now() + kDrainTime;
}

void GuardedServer::Engine::dispatch(std::unique_ptr<Connection> c) {
    {
        std::lock_guard lock(mu);
        jobs.push_back(std::move(c));
    }
    jobReady.notify_one();
}

void GuardedServer::Engine::takeBackReturned() {
    std::vector<std::unique_ptr<Connection>> back;
    {
        std::lock_guard lock(mu);
        back.swap(returned);
    }
    const auto now = Clock::now();
    for (auto& c : back) {
        c->waitingSince = now;
        c->deadline = now + (c->buffer.empty() ? limits.idleTime : limits.requestTime);
        // The next request may have arrived with the last one.
        if (!c->buffer.empty()) scan(c);
        if (c) waiting.push_back(std::move(c));
    }
}

std::chrono::milliseconds GuardedServer::Engine::waitTime() const {
    if (waiting.empty()) return std::chrono::milliseconds(-1);
    Clock::time_point first = waiting.front()->deadline;
    for (const auto& c : waiting) first = std::min(first, c->deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
    return std::max(std::chrono::milliseconds(0), left + std::chrono::milliseconds(1));
}

void GuardedServer::Engine::expireDeadlines() {
    const auto now = Clock::now();
    for (auto& c : waiting) {
        if (now < c->deadline) continue;
        if (!c->draining && !c->buffer.empty()) {
            refuse(*c, 408);  // part of a request arrived, the rest did not in time
        } else {
            c.reset();
        }
    }
    std::erase(waiting, nullptr);
}

Result<void> GuardedServer::Engine::serve() {
    if (listenFd == kNoSocket) return Error("http server: not bound to a port");
    if (!wakeSignal.valid()) return Error("http server: cannot make the wake-up socket");
    std::vector<std::thread> workerThreads;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workers); ++i)
        workerThreads.emplace_back([this] { work(); });

    Result<void> result = Ok();
    std::vector<platform::SocketWait> fds;
    while (!stopping) {
        fds.clear();
        fds.push_back({wakeSignal.socket()});
        fds.push_back({listenFd});
        for (const auto& c : waiting) fds.push_back({c->fd});
        if (auto waited = platform::WaitForSockets(fds, waitTime()); !waited) {
            result = Error::Wrap("http server: ", waited.error());
            break;
        }
        // The connections waited for are the first ones of `waiting`; those added below come
        // after.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            if (fds[i + 2].ready) readFrom(waiting[i]);
        }
        std::erase(waiting, nullptr);
        if (fds[0].ready) {
            wakeSignal.Drain();
            takeBackReturned();
        }
        if (fds[1].ready) acceptConnections();
        expireDeadlines();
    }

    // Waiting connections are closed; requests already complete are still answered.
    waiting.clear();
    {
        std::lock_guard lock(mu);
        workersEnd = true;
    }
    jobReady.notify_all();
    for (auto& t : workerThreads) t.join();
    returned.clear();
    return result;
}

void GuardedServer::Engine::work() {
    for (;;) {
        std::unique_ptr<Connection> c;
        {
            std::unique_lock lock(mu);
            jobReady.wait(lock, [this] { return workersEnd || !jobs.empty(); });
            if (jobs.empty()) return;
            c = std::move(jobs.front());
            jobs.pop_front();
        }
        if (!handle(*c) || stopping) continue;  // c closes here
        {
            std::lock_guard lock(mu);
            returned.push_back(std::move(c));
        }
        wake();
    }
}

// Answers the complete request at the start of c's buffer; true when the connection stays open.
bool GuardedServer::Engine::handle(Connection& c) {
    const RequestScanner& scanner = *c.scanner;
    const std::size_t size = scanner.RequestSize();
    std::string request;
    std::size_t from = 0;
    for (const auto& [begin, end] : scanner.AnsweredLines()) {
        request.append(c.buffer, from, begin - from);
        from = end;
    }
    request.append(c.buffer, from, size - from);

    const bool lastOne = ++c.served >= limits.maxRequestsPerConnection || stopping;
    BufferedRequestStream stream(c, request, Clock::now() + limits.writeTime);
    bool closed = false;
    bool answered = false;
    tCurrent.body = scanner.Body(c.buffer);
    try {
        answered = process_request(stream, lastOne, closed,
                                   [](httplib::Request& req) { tCurrent.request = &req; });
    } catch (...) {
        answered = false;  // the routes answer their own exceptions; anything else closes
    }
    tCurrent = {};

    c.buffer.erase(0, size);
    c.scanner.emplace(limits.request);
    c.continueSent = false;
    return answered && !closed && !lastOne && !stream.failed();
}

GuardedServer::GuardedServer(ServerLimits limits) : engine_(std::make_unique<Engine>(limits)) {}

GuardedServer::~GuardedServer() {
    Stop();
}

httplib::Server& GuardedServer::Routes() {
    return *engine_;
}

void GuardedServer::SetRefusal(std::function<Refusal(int)> refusal) {
    engine_->refusal = std::move(refusal);
}

Result<int> GuardedServer::Bind(const std::string& host, int port) {
    Result<platform::Listener> listener = platform::ListenTCP(host, port);
    if (!listener) return listener.error();
    engine_->listenOn(listener->socket);
    return listener->port;
}

Result<void> GuardedServer::Serve() {
    return engine_->serve();
}

void GuardedServer::Stop() {
    engine_->stopping = true;
    engine_->wake();
}

}  // namespace cornice::httpserver
