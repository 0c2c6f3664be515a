#pragma once

// The libcurl functions the HTTP client calls, reached through one table.
//
// On Linux libcurl is loaded when the first exchange needs it, not when the program starts: a
// distribution's libcurl brings some thirty libraries of its own (TLS stacks, LDAP, SSH,
// Kerberos...), and loading them costs more than a whole `cubbo status` on an unchanged tree.
// Commands that never talk to a server therefore never load it. Elsewhere (Windows, linked
// statically) the table simply points at the linked functions.
//
// easy_setopt, easy_getinfo and multi_setopt take their value through "...", where libcurl's own
// header can no longer check its type: pass long options as long (1L, static_cast<long>), sizes
// as curl_off_t, texts as const char*, callbacks as plain function pointers.

#include <curl/curl.h>

#include "cornice/core/result.h"

namespace cornice::http {

// Each member has the type of the libcurl function of the same name (curl_<member>).
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_socket_action) multi_socket_action;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
};

// The oldest libcurl whose options the client relies on (CURLOPT_PROTOCOLS_STR: 7.85.0).
inline constexpr unsigned kOldestCurlVersion = 0x075500;

// libcurl, set up once per process (global initialisation included) on the first call; every
// later call returns the same table, or the same error when it could not be loaded. Safe to
// call from several threads at once.
Result<const CurlLibrary*> Curl();

#ifndef _WIN32
// The library file Curl() loads: the soname of libcurl's ABI, the same since 2006.
inline constexpr const char* kCurlFileName = "libcurl.so.4";

// Loads libcurl from `fileName` (searched like any shared library) and checks its version. The
// error names the file, the loader's reason and what to install. Exposed for tests; the
// program uses Curl().
Result<CurlLibrary> LoadCurlLibrary(const char* fileName);
#endif

}  // namespace cornice::http
