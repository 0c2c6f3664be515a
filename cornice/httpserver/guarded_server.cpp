#include "cornice/httpserver/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

std::string addressText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    }
    return text;
}

// Waits until fd can take more bytes, at most until deadline.
bool waitWritable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One client connection: its socket and the bytes of its current request.
struct Connection {
    int fd = -1;
    std::string remoteIP, localIP;
    int remotePort = 0, localPort = 0;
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
        if (fd >= 0) ::close(fd);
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
            const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitWritable(c_.fd, deadline_)) failed_ = true;
            } else {
                failed_ = true;
            }
        }
        return failed_ ? -1 : static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteIP;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localIP;
        port = c_.localPort;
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
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
    }
    ~Engine() override {
        svr_sock_ = INVALID_SOCKET;
        for (int fd : {listenFd, wakeRead, wakeWrite}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void listenOn(int fd) {
        if (listenFd >= 0) ::close(listenFd);
        listenFd = fd;
        // cpp-httplib stops writing streamed answers once it finds no listening socket of its
        // own: it is shown ours.
        svr_sock_ = fd;
    }
    Result<void> serve();
    void wake() {
        const char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
    }

    // ---- the reading thread ----
    void acceptConnections();
    void readFrom(std::unique_ptr<Connection>& c);
    void scan(std::unique_ptr<Connection>& c);
    void refuse(Connection& c, int status);
    void takeBackReturned();
    int pollTimeoutMs() const;
    void expireDeadlines();
    void dispatch(std::unique_ptr<Connection> c);

    // ---- workers ----
    void work();
    bool handle(Connection& c);

    ServerLimits limits;
    std::function<Refusal(int)> refusal;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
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
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: make room by closing the connection that waited longest.
            if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
                auto oldest = std::min_element(
                    waiting.begin(), waiting.end(),
                    [](auto& a, auto& b) { return a->waitingSince < b->waitingSince; });
                waiting.erase(oldest);
            }
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        c->remoteIP = addressText(peer, c->remotePort);
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
            c->localIP = addressText(local, c->localPort);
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
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.reset();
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
                (void)!::send(c->fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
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
    (void)!::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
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

int GuardedServer::Engine::pollTimeoutMs() const {
    if (waiting.empty()) return -1;
    Clock::time_point first = waiting.front()->deadline;
    for (const auto& c : waiting) first = std::min(first, c->deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count() + 1));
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
    if (listenFd < 0) return Error("http server: not bound to a port");
    std::vector<std::thread> workerThreads;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workers); ++i)
        workerThreads.emplace_back([this] { work(); });

    Result<void> result = Ok();
    std::vector<pollfd> fds;
    while (!stopping) {
        fds.clear();
        fds.push_back({wakeRead, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (const auto& c : waiting) fds.push_back({c->fd, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), pollTimeoutMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            result = Error(std::string("http server: poll: ") + std::strerror(errno));
            break;
        }
        // The connections polled are the first ones of `waiting`; those added below come after.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            if (fds[i + 2].revents != 0) readFrom(waiting[i]);
        }
        std::erase(waiting, nullptr);
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
            takeBackReturned();
        }
        if (fds[1].revents != 0) acceptConnections();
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
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
               ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return Error("listen tcp " + host + ": not a numeric address");
    }
    const std::string hostPort =
        (family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port);

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error("listen tcp " + hostPort + ": socket: " + std::strerror(errno));
    // Address reuse lets a restarted server take its port back from connections still closing;
    // port sharing (SO_REUSEPORT) is never asked for, so a second listener cannot join.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
        const int err = errno;
        ::close(fd);
        return Error("listen tcp " + hostPort + ": bind: " + std::strerror(err));
    }
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int err = errno;
        ::close(fd);
        return Error("listen tcp " + hostPort + ": " + std::strerror(err));
    }
    engine_->listenOn(fd);
    int bound = 0;
    (void)addressText(address, bound);
    return bound;
}

Result<void> GuardedServer::Serve() {
    return engine_->serve();
}

void GuardedServer::Stop() {
    engine_->stopping = true;
    engine_->wake();
}

}  // namespace cornice::httpserver
