#include "cornice/core/socket_wait.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace cornice::http {

namespace {

#ifdef _WIN32
// WSAPoll refuses the priority-band bits that POLLIN and POLLOUT include elsewhere.
constexpr short kReadable = POLLRDNORM;
constexpr short kWritable = POLLWRNORM;
#else
constexpr short kReadable = POLLIN;
constexpr short kWritable = POLLOUT;
#endif

}  // namespace

WaitedSocket Watch(curl_socket_t s, int what) {
    WaitedSocket w{};
    w.fd = s;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) w.events |= kReadable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) w.events |= kWritable;
    return w;
}

Result<int> WaitForSockets(std::vector<WaitedSocket>& sockets, std::chrono::milliseconds wait) {
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    if (sockets.empty()) {
        // Nothing to watch (names still being resolved, say): only libcurl's deadline counts.
        // WSAPoll refuses an empty set, so this waits the same way everywhere.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
#ifdef _WIN32
    const int ready = ::WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()), ms);
    if (ready == SOCKET_ERROR) {
        return Error("http: waiting for the connections failed (error " +
                     std::to_string(::WSAGetLastError()) + ")");
    }
#else
    const int ready = ::poll(sockets.data(), static_cast<nfds_t>(sockets.size()), ms);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        return Error(std::string("http: waiting for the connections failed: ") +
                     std::strerror(errno));
    }
#endif
    return ready;
}

int ReadyEvents(const WaitedSocket& socket) {
    int events = 0;
    // A closed or failed connection is read: that is how libcurl learns what became of it.
    if (socket.revents & (kReadable | POLLHUP | POLLERR)) events |= CURL_CSELECT_IN;
    if (socket.revents & kWritable) events |= CURL_CSELECT_OUT;
    if (socket.revents & POLLERR) events |= CURL_CSELECT_ERR;
    return events;
}

}  // namespace cornice::http
