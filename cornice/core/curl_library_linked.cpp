// libcurl linked into the program (the Windows build links it statically).

#include "cornice/core/curl_library.h"

namespace cornice::http {

// The first call initialises both statics while threads arriving together wait, so
// curl_global_init runs once. Its result is kept: a failure is not retried, and later calls report
// it again.
Result<const CurlLibrary*> Curl() {
    // The initialisers must follow the member order of CurlLibrary. A member left out would become
    // a null pointer, so a new one needs its line here too.
    static const CurlLibrary lib{
        .global_init = curl_global_init,
        .version_info = curl_version_info,
        .easy_init = curl_easy_init,
        .easy_reset = curl_easy_reset,
        .easy_cleanup = curl_easy_cleanup,
        .easy_setopt = curl_easy_setopt,
        .easy_getinfo = curl_easy_getinfo,
        .easy_perform = curl_easy_perform,
        .easy_strerror = curl_easy_strerror,
        .slist_append = curl_slist_append,
        .slist_free_all = curl_slist_free_all,
        .url = curl_url,
        .url_set = curl_url_set,
        .url_get = curl_url_get,
        .url_cleanup = curl_url_cleanup,
        .free = curl_free,
        .multi_init = curl_multi_init,
        .multi_cleanup = curl_multi_cleanup,
        .multi_add_handle = curl_multi_add_handle,
        .multi_remove_handle = curl_multi_remove_handle,
        .multi_setopt = curl_multi_setopt,
        .multi_socket_action = curl_multi_socket_action,
        .multi_info_read = curl_multi_info_read,
        .multi_strerror = curl_multi_strerror,
    };
    // libcurl's global state is set up once, before the first handle exists.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        return Error("libcurl could not set itself up: " + std::string(curl_easy_strerror(init)));
    }
    // The table has static storage: callers may keep the pointer for the life of the process and
    // must not free it.
    return &lib;
}

}  // namespace cornice::http
