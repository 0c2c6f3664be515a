/*
 * Puts one set of calls over Winsock and POSIX sockets; the helpers behind the first #ifdef level
 * out error codes and socket creation. Listeners, connections and wake-up sockets are all made
 * non-blocking, so ReceiveSome and SendSome give kWouldBlock instead of waiting, and the waiting
 * is left to WaitForSockets. A server calls ListenTCP, puts the listener, its connections and the
 * socket of a WakeSignal into one wait, then accepts, reads or writes where ready is set. An error
 * code has to be fetched with lastError before another system call can replace it.
 */
#include "cornice/platform/server_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "cornice/platform/system_error.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace cornice::platform {

namespace {

#ifdef _WIN32

using SocketLength = int;
constexpr int kShutSending = SD_SEND;

// Winsock is started once for the process and stays up.
void startSockets() {
    // The initializer of a local static runs once even if several threads arrive together. A
    // failed start shows up in the socket call that follows, which then fails too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

int lastError() {
    return WSAGetLastError();
}
bool wouldBlock(int err) {
    return err == WSAEWOULDBLOCK;
}
bool interrupted(int err) {
    return err == WSAEINTR;
}
std::string errorText(int err) {
    return WindowsErrorText(static_cast<unsigned long>(err));
}

// Non-blocking, and not inherited by programs this process starts.
bool prepare(SOCKET s) {
    u_long yes = 1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return ioctlsocket(s, FIONBIO, &yes) == 0;
}

SOCKET newSocket(int family, int type) {
    startSockets();
    SOCKET s = ::socket(family, type, 0);
    if (s != INVALID_SOCKET && !prepare(s)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

#else

using SocketLength = socklen_t;
constexpr int kShutSending = SHUT_WR;

int lastError() {
    return errno;
}
bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}
bool interrupted(int err) {
    return err == EINTR;
}
std::string errorText(int err) {
    return std::strerror(err);
}

int newSocket(int family, int type) {
    // Both flags go into the creating call, so that a fork and exec on another thread cannot slip
    // in between creation and marking.
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

#endif

// Anything that is not IPv6 is read as IPv4. Ports are stored in network byte order: the bytes
// 0x1F 0x90 become 8080 on every machine. If inet_ntop fails, text stays empty and so does ip.
SocketAddress addressOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    SocketAddress out;
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        out.port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        out.port = ntohs(a.sin_port);
    }
    out.ip = text;
    return out;
}

}  // namespace

// The port must lie in 0 to 65535, because the casts below keep only its low 16 bits. On success
// the caller owns the socket in the Listener; on failure it has been closed here.
Result<Listener> ListenTCP(const std::string& host, int port) {
    sockaddr_storage address{};
    SocketLength length = 0;
    // Both pointers look at the same storage, which is large and aligned enough for either family.
    // The family set by the branch that parses host decides how it is read afterwards.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        return Error("listen tcp " + host + ": not a numeric address");
    }
    const int family = address.ss_family;
    // The brackets separate the colons of an IPv6 address from the one before the port: "::1" and
    // 8080 give "listen tcp [::1]:8080".
    const std::string where =
        "listen tcp " + (family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port);

    const NativeSocket s = newSocket(family, SOCK_STREAM);
    if (s == kNoSocket) return Error(where + ": socket: " + errorText(lastError()));
    // Options that govern sharing a port count at bind, so they have to be set before it.
    SetListenerSocketOptions(s);
    if (family == AF_INET6) {
        const int yes = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&yes), sizeof yes);
    }
    // The listen call runs only after bind has succeeded, and a failure of either is reported as
    // "bind". Up to 128 connections may queue for AcceptConnection, unless the system's own limit
    // is lower.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 128) != 0) {
        // Kept before CloseSocket, whose own system call could overwrite the code.
        const int err = lastError();
        CloseSocket(s);
        return Error(where + ": bind: " + errorText(err));
    }
    // For port 0 the system picks the number during bind, and only getsockname tells which one;
    // any other port comes back unchanged.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int err = lastError();
        CloseSocket(s);
        return Error(where + ": " + errorText(err));
    }
    return Listener{s, addressOf(address).port};
}

// The three output arguments are written only for Accepted. The caller then owns connection and
// ends it with CloseSocket.
AcceptOutcome AcceptConnection(NativeSocket listener, NativeSocket& connection,
                               SocketAddress& remote, SocketAddress& local) {
    sockaddr_storage peer{};
    SocketLength peerLength = sizeof peer;
#ifdef _WIN32
    SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (s != INVALID_SOCKET && !prepare(s)) {
        closesocket(s);
        return AcceptOutcome::Failed;
    }
#else
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are asked for again here.
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
#endif
    if (s == kNoSocket) {
        const int err = lastError();
#ifdef _WIN32
        if (err == WSAEMFILE || err == WSAENOBUFS) return AcceptOutcome::OutOfDescriptors;
        if (wouldBlock(err) || interrupted(err) || err == WSAECONNRESET)
            return AcceptOutcome::NoneWaiting;
#else
        // Kept apart from NoneWaiting because the connection can stay queued and the listener
        // readable: a caller that simply waited again would be woken at once, over and over.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            return AcceptOutcome::OutOfDescriptors;
        // None of these harms the listener. After an interruption a queued connection is still
        // there, and the next wait reports it.
        if (wouldBlock(err) || interrupted(err) || err == ECONNABORTED)
            return AcceptOutcome::NoneWaiting;
#endif
        return AcceptOutcome::Failed;
    }
    // Answers are written in pieces; without this each would wait for the client's delayed ACK.
    const int yes = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    connection = s;
    remote = addressOf(peer);
    sockaddr_storage own{};
    SocketLength ownLength = sizeof own;
    // A listener on a wildcard address learns only from the accepted socket which local address
    // the client reached. If that fails, the connection is kept with an empty ip and port 0.
    local = ::getsockname(s, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 ? addressOf(own)
                                                                                 : SocketAddress{};
    return AcceptOutcome::Accepted;
}

// Tries again only after an interruption by a signal. The size must be above 0, since an empty
// read also returns 0 and would look like the end of the stream, and must fit in an int.
long ReceiveSome(NativeSocket s, char* buffer, std::size_t size) {
    for (;;) {
        const long n = static_cast<long>(::recv(s, buffer, static_cast<int>(size), 0));
        if (n >= 0) return n;
        const int err = lastError();
        if (interrupted(err)) continue;
        return wouldBlock(err) ? kWouldBlock : kSocketFailed;
    }
}

// May send less than offered: if 4 of 10 bytes are taken, the caller keeps the other 6 and offers
// them when the socket is writable again.
long SendSome(NativeSocket s, const char* data, std::size_t size) {
    for (;;) {
#ifdef _WIN32
        const long n = ::send(s, data, static_cast<int>(size), 0);
#else
        const long n = static_cast<long>(::send(s, data, size, MSG_NOSIGNAL));
#endif
        if (n >= 0) return n;
        const int err = lastError();
        if (interrupted(err)) continue;
        return wouldBlock(err) ? kWouldBlock : kSocketFailed;
    }
}

void ShutdownSending(NativeSocket s) {
    ::shutdown(s, kShutSending);
}

void CloseSocket(NativeSocket s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

Result<void> WaitForSockets(std::vector<SocketWait>& sockets, std::chrono::milliseconds timeout) {
    // Entry i of fds belongs to entry i of sockets; copying the results back relies on this order.
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const SocketWait& w : sockets) {
        pollfd p{};
        p.fd = w.socket;
        p.events = w.writable ? POLLOUT : POLLIN;
        fds.push_back(p);
    }
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
#ifdef _WIN32
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
#else
    const int n = ::poll(fds.data(), fds.size(), ms);
#endif
    if (n < 0) {
        const int err = lastError();
        if (interrupted(err)) return Ok();
        return Error("waiting for sockets: " + errorText(err));
    }
    // Errors and hang-ups are reported by poll without being asked for, and count as ready, so
    // that the next read or write brings them to light. After a timeout revents is 0 throughout
    // and each flag is cleared.
    for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
    return Ok();
}

WakeSignal::WakeSignal() {
    const NativeSocket s = newSocket(AF_INET, SOCK_DGRAM);
    if (s == kNoSocket) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength length = sizeof address;
    // The order matters: bind with port 0 gets a free port, getsockname writes it into address,
    // and connect then aims the socket at that same address. Only when all three succeed does
    // socket_ take over the socket.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        CloseSocket(s);
        return;
    }
    socket_ = s;
}

WakeSignal::~WakeSignal() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
}

void WakeSignal::Signal() {
    // A full buffer means that a signal is pending already.
    const char byte = 1;
    if (socket_ != kNoSocket) (void)SendSome(socket_, &byte, 1);
}

void WakeSignal::Drain() {
    char drained[64];
    // Each call takes one datagram, so this goes on until kWouldBlock, which is negative. Several
    // signals thus end in one wake-up. Drain before looking for the signalled work: a signal that
    // comes later then wakes the next wait.
    while (socket_ != kNoSocket && ReceiveSome(socket_, drained, sizeof drained) > 0) {
    }
}

}  // namespace cornice::platform
