#pragma once

// The socket calls of a server that waits for many connections on one thread: a listener that
// is never shared, non-blocking connections, waiting on several sockets at once, and a wake-up
// signal that such a wait can include. POSIX and Windows differ in the handle type, the error
// codes, signals on writing to a closed connection, and in what a wait can include (Windows
// waits on sockets only, hence a socket as the wake-up signal).

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "cornice/core/result.h"
#include "cornice/platform/listener_socket.h"

namespace cornice::platform {

#ifdef _WIN32
inline constexpr NativeSocket kNoSocket = ~NativeSocket(0);  // INVALID_SOCKET
#else
inline constexpr NativeSocket kNoSocket = -1;
#endif

// A numeric address and a port.
struct SocketAddress {
    std::string ip;
    int port = 0;
};

// A non-blocking TCP listener on host (a numeric IPv4 or IPv6 address) and port (0: a free
// one), with SetListenerSocketOptions, so another listener on the port makes this fail:
// "listen tcp HOST:PORT: bind: <system text>". Gives the socket and the port it got.
struct Listener {
    NativeSocket socket = kNoSocket;
    int port = 0;
};
Result<Listener> ListenTCP(const std::string& host, int port);

enum class AcceptOutcome {
    Accepted,
    NoneWaiting,       // no connection waits (or one went away before it was taken)
    OutOfDescriptors,  // the process may open no more sockets: close one first
    Failed,
};

// Takes a waiting connection of a ListenTCP listener, non-blocking and without delays for
// small writes, with both ends' addresses.
AcceptOutcome AcceptConnection(NativeSocket listener, NativeSocket& connection,
                               SocketAddress& remote, SocketAddress& local);

// Results of ReceiveSome and SendSome besides a count of bytes (0 from ReceiveSome: the peer
// has finished sending).
inline constexpr long kWouldBlock = -1;
inline constexpr long kSocketFailed = -2;

long ReceiveSome(NativeSocket s, char* buffer, std::size_t size);
// Never raises a signal when the peer has gone.
long SendSome(NativeSocket s, const char* data, std::size_t size);

// Ends this side's sending (the peer reads the end of the stream); reading goes on.
void ShutdownSending(NativeSocket s);
void CloseSocket(NativeSocket s);

// One socket to wait for: readable (or closed by the peer) or, with `writable`, able to take
// more bytes. `ready` is set by WaitForSockets.
struct SocketWait {
    NativeSocket socket = kNoSocket;
    bool writable = false;
    bool ready = false;
};

// Waits until at least one socket is ready or the timeout passes (negative: no limit).
// An interruption by a signal counts as a timeout.
Result<void> WaitForSockets(std::vector<SocketWait>& sockets, std::chrono::milliseconds timeout);

// A socket that becomes readable when Signal() is called from any thread, to end a
// WaitForSockets early; Drain() makes it quiet again. A UDP socket on 127.0.0.1 connected to
// itself: it takes datagrams from itself only.
class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // False when the socket could not be made; Signal() then does nothing.
    bool valid() const { return socket_ != kNoSocket; }
    NativeSocket socket() const { return socket_; }
    void Signal();
    void Drain();

  private:
    NativeSocket socket_ = kNoSocket;
};

}  // namespace cornice::platform
