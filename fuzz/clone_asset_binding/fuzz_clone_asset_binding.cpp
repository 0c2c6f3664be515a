// Fuzzes the binding of "/clone_asset" requests: the first input byte picks the content type,
// the next line is the URL query, the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmds/cubbo-daemon/clone_asset_binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {
        "application/json",
        "application/xml",
        "text/xml; charset=utf-8",
        "application/x-www-form-urlencoded",
        "multipart/form-data; boundary=XyZ",
        "multipart/form-data; boundary=\"a b\"",
        "multipart/form-data",
        "text/plain",
    };
    const std::string contentType = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string_view query = newline == std::string_view::npos ? "" : rest.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? rest : rest.substr(newline + 1);

    const cubbo_daemon::BindInput input{static_cast<long long>(body.size()) + 1, contentType, body,
                                        query};
    (void)cubbo_daemon::BindCloneAsset(input);
    return 0;
}
