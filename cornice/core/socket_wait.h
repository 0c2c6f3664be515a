#pragma once

// Waiting until one of several sockets is ready, for an event loop that drives libcurl's multi
// interface itself: poll on POSIX systems, WSAPoll on Windows.

#include <curl/curl.h>

#ifndef _WIN32
#include <poll.h>
#endif

#include <chrono>
#include <string>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::http {

#ifdef _WIN32
using WaitedSocket = WSAPOLLFD;
#else
using WaitedSocket = pollfd;
#endif

// Socket s, to be waited on for what libcurl asks (CURL_POLL_IN, CURL_POLL_OUT or both).
WaitedSocket Watch(curl_socket_t s, int what);

// Waits until at least one of sockets is ready or `wait` has passed, and returns how many are
// ready (0: none). An interrupted wait counts as none ready.
Result<int> WaitForSockets(std::vector<WaitedSocket>& sockets, std::chrono::milliseconds wait);

// What a socket was found ready for, in libcurl's terms (CURL_CSELECT_IN, _OUT, _ERR); 0 when
// nothing.
int ReadyEvents(const WaitedSocket& socket);

}  // namespace cornice::http
