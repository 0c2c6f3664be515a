#pragma once

// Socket settings of the loopback listeners (the sign-in redirect, the actions server).

#include <cstdint>
#include <string>

namespace cornice::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// Lets a listener bind its port again at once after a previous one closed, but never lets a
// second listener share it: a second bind must fail instead of splitting the requests. POSIX:
// SO_REUSEADDR (and no SO_REUSEPORT). Windows: SO_EXCLUSIVEADDRUSE, as its SO_REUSEADDR would
// let another program bind the port while ours listens.
void SetListenerSocketOptions(NativeSocket sock);

// Whether this system has an IPv6 loopback interface to listen on.
bool IPv6LoopbackAvailable();

// Clears the calling thread's last socket error (errno; Winsock's own on Windows), so that
// LastSocketErrorText tells what the calls in between left behind.
void ClearLastSocketError();
// The system's text for the calling thread's last socket error; empty when there is none.
std::string LastSocketErrorText();

}  // namespace cornice::platform
