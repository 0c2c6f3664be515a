/*
 * Sets up sockets that listen on the loopback interface, tests whether IPv6 can be used there, and
 * reads the calling thread's last socket error. The probe's own calls can set that error too, so a
 * caller that wants the error of later calls clears it after probing.
 */
#include "cornice/platform/listener_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "cornice/platform/system_error.h"
#else
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace cornice::platform {

#ifdef _WIN32

// Must run before the bind, since Windows takes this option into account when the address is
// bound.
void SetListenerSocketOptions(NativeSocket sock) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
}

bool IPv6LoopbackAvailable() {
    WSADATA data;
    // Winsock counts its startups, so the WSACleanup below undoes this one alone and leaves a
    // caller's own startup in force.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET sock = ::socket(AF_INET6, SOCK_STREAM, 0);
    bool ok = false;
    if (sock != INVALID_SOCKET) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        // The port is still 0 from the initializer, so the system picks a free one and a port in
        // use cannot fail the probe.
        ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        closesocket(sock);
    }
    WSACleanup();
    return ok;
}

void ClearLastSocketError() {
    WSASetLastError(0);
}

std::string LastSocketErrorText() {
    int err = WSAGetLastError();
    return err == 0 ? "" : WindowsErrorText(static_cast<unsigned long>(err));
}

#else

void SetListenerSocketOptions(NativeSocket sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

bool IPv6LoopbackAvailable() {
    int sock = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = 0;
    bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(sock);
    return ok;
}

void ClearLastSocketError() {
    errno = 0;
}

std::string LastSocketErrorText() {
    return errno == 0 ? "" : std::strerror(errno);
}

#endif

}  // namespace cornice::platform
