#pragma once

// Socket settings of the loopback listeners (the sign-in redirect, the actions server).

#include <cstdint>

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

}  // namespace cornice::platform
