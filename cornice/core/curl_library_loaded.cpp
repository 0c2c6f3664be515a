// libcurl loaded at run time (Linux and other systems with dlopen).

#include <dlfcn.h>

#include <string>

#include "cornice/core/curl_library.h"

namespace cornice::http {

namespace {

const std::string kInstallAdvice =
    "install libcurl (Debian, Ubuntu: apt install libcurl4; Fedora: dnf install libcurl)";

std::string VersionText(unsigned number) {
    return std::to_string((number >> 16) & 0xff) + "." + std::to_string((number >> 8) & 0xff) +
           "." + std::to_string(number & 0xff);
}

// Looks up every function of the table; the name of the first one missing, or empty.
std::string Resolve(void* handle, CurlLibrary& lib) {
    std::string missing;
    auto find = [&](auto& slot, const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr && missing.empty()) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    find(lib.global_init, "curl_global_init");
    find(lib.version_info, "curl_version_info");
    find(lib.easy_init, "curl_easy_init");
    find(lib.easy_reset, "curl_easy_reset");
    find(lib.easy_cleanup, "curl_easy_cleanup");
    find(lib.easy_setopt, "curl_easy_setopt");
    find(lib.easy_getinfo, "curl_easy_getinfo");
    find(lib.easy_perform, "curl_easy_perform");
    find(lib.easy_strerror, "curl_easy_strerror");
    find(lib.slist_append, "curl_slist_append");
    find(lib.slist_free_all, "curl_slist_free_all");
    find(lib.url, "curl_url");
    find(lib.url_set, "curl_url_set");
    find(lib.url_get, "curl_url_get");
    find(lib.url_cleanup, "curl_url_cleanup");
    find(lib.free, "curl_free");
    find(lib.multi_init, "curl_multi_init");
    find(lib.multi_cleanup, "curl_multi_cleanup");
    find(lib.multi_add_handle, "curl_multi_add_handle");
    find(lib.multi_remove_handle, "curl_multi_remove_handle");
    find(lib.multi_setopt, "curl_multi_setopt");
    find(lib.multi_socket_action, "curl_multi_socket_action");
    find(lib.multi_info_read, "curl_multi_info_read");
    find(lib.multi_strerror, "curl_multi_strerror");
    return missing;
}

}  // namespace

Result<CurlLibrary> LoadCurlLibrary(const char* fileName) {
    // Loaded once and never unloaded: its functions must stay valid for the rest of the process.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return Error("cannot load libcurl, the library that talks to servers (" +
                     std::string(reason != nullptr ? reason : fileName) + "): " + kInstallAdvice);
    }
    CurlLibrary lib{};
    if (std::string missing = Resolve(handle, lib); !missing.empty()) {
        dlclose(handle);
        return Error("the libcurl found as " + std::string(fileName) + " has no " + missing + ": " +
                     kInstallAdvice);
    }
    const curl_version_info_data* info = lib.version_info(CURLVERSION_NOW);
    if (info == nullptr || info->version_num < kOldestCurlVersion) {
        const std::string found = info != nullptr ? VersionText(info->version_num) : "?";
        dlclose(handle);
        return Error("the libcurl found as " + std::string(fileName) + " is version " + found +
                     ", older than " + VersionText(kOldestCurlVersion) +
                     " which is needed: update libcurl (Debian, Ubuntu: the libcurl4 package)");
    }
    return lib;
}

Result<const CurlLibrary*> Curl() {
    // A function-local static is initialised once even when several threads arrive together.
    // Never destroyed: a thread that outlives main (the log forwarder's) may still start an
    // exchange while the process exits.
    static const Result<CurlLibrary>* const loaded = new Result<CurlLibrary>([] {
        Result<CurlLibrary> lib = LoadCurlLibrary(kCurlFileName);
        if (!lib) return lib;
        // libcurl's global state is set up once, before the first handle exists.
        if (CURLcode code = lib->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return Result<CurlLibrary>(Error("libcurl could not set itself up: " +
                                             std::string(lib->easy_strerror(code))));
        }
        return lib;
    }());
    if (!*loaded) return loaded->error();
    return &**loaded;
}

}  // namespace cornice::http
