#pragma once

// Test support: the few socket calls that hostile test servers make, the same on POSIX and
// Windows (where sockets are handles, closed with closesocket, and Winsock must be started).
// socket, bind, listen, accept, getsockname and the address types keep their system names.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>

#ifdef _WIN32
#include "cornice/platform/system_error.h"
#endif

namespace cubbo::testsupport {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kShutWrite = SD_SEND;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kShutWrite = SHUT_WR;
#endif

// A TCP socket; Winsock is started on first use and stays up for the process.
inline Socket NewTCPSocket(int family = AF_INET) {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
    return ::socket(family, SOCK_STREAM, 0);
}

// Reads up to size bytes; 0 at the end, negative on failure.
inline long ReadSocket(Socket s, char* buffer, std::size_t size) {
    return ::recv(s, buffer, static_cast<int>(size), 0);
}

// Writes up to size bytes; the count written, negative on failure.
inline long WriteSocket(Socket s, const char* data, std::size_t size) {
#ifdef _WIN32
    return ::send(s, data, static_cast<int>(size), 0);
#else
    return ::send(s, data, size, MSG_NOSIGNAL);
#endif
}

inline void ShutdownSocket(Socket s) {
    ::shutdown(s, kShutBoth);
}

inline void CloseSocket(Socket s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

// Holds a listening IPv4 socket on port; with reusePort it allows port sharing as some servers
// do (SO_REUSEPORT; on Windows SO_REUSEADDR, which lets a later socket take the port over).
class PortHolder {
  public:
    PortHolder(int port, bool reusePort) {
        sock_ = NewTCPSocket();
#ifdef _WIN32
        BOOL yes = TRUE;
        const int share = SO_REUSEADDR;
#else
        int yes = 1;
        const int share = SO_REUSEPORT;
#endif
        if (reusePort) {
            ::setsockopt(sock_, SOL_SOCKET, share, reinterpret_cast<const char*>(&yes),
                         sizeof(yes));
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 ::listen(sock_, 4) == 0;
    }
    ~PortHolder() {
        CloseSocket(sock_);
    }
    bool bound() const {
        return bound_;
    }

  private:
    Socket sock_ = kNoSocket;
    bool bound_ = false;
};

// What the system says when a port is already taken.
inline std::string AddressInUseText() {
#ifdef _WIN32
    return cornice::platform::WindowsErrorText(WSAEADDRINUSE);
#else
    return "Address already in use";
#endif
}

}  // namespace cubbo::testsupport
