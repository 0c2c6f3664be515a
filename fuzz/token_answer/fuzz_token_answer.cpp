// Fuzzes the reading of a token endpoint's answer. The first three input bytes pick the
// status, the media type and the size of the chunks in which the body arrives; the rest is
// the body. The answer comes from an in-process client that hands over the bytes the way the
// libcurl client does (head first, then the body through the request's sink).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cornice/core/http_client.h"
#include "cornice/idam/oauth2.h"

namespace {

class CannedAnswer final : public cornice::http::HttpClient {
  public:
    CannedAnswer(long status, std::string contentType, std::size_t chunk, std::string_view body)
        : status_(status), contentType_(std::move(contentType)), chunk_(chunk), body_(body) {}

    cornice::Result<cornice::http::Response> Do(const cornice::http::Request& request) override {
        cornice::http::Response response;
        response.status = status_;
        response.statusText = std::to_string(status_) + " Status";
        if (!contentType_.empty()) response.headers.emplace_back("Content-Type", contentType_);
        if (request.sink && (!request.streamIf || request.streamIf(response))) {
            for (std::size_t at = 0; at < body_.size(); at += chunk_) {
                if (auto r = request.sink(body_.substr(at, chunk_)); !r) return r.error();
            }
            return response;
        }
        if (body_.size() > request.maxBodyBytes) return cornice::Error("body too large");
        response.body = std::string(body_);
        return response;
    }

  private:
    long status_;
    std::string contentType_;
    std::size_t chunk_;
    std::string_view body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const long kStatuses[] = {200, 201, 204, 400, 401, 500, 302, 199};
    static const char* const kTypes[] = {
        "application/json",
        "application/json; charset=utf-8",
        "application/x-www-form-urlencoded",
        "text/plain; charset=utf-8",
        "",
        "text/html",
        "APPLICATION/X-WWW-FORM-URLENCODED",
        ";;",
    };
    const long status = kStatuses[data[0] % 8];
    const std::string contentType = kTypes[data[1] % 8];
    const std::size_t chunk = 1 + data[2] % 64;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

    CannedAnswer client(status, contentType, chunk, body);
    cornice::idam::OAuth2Config config;
    config.ClientID = "fuzz-client";
    config.ClientSecret = "fuzz-secret";
    config.Endpoint.TokenURL = "http://127.0.0.1:9/idam/token/v4";
    config.Endpoint.AuthStyle = cornice::idam::AuthStyleInParams;
    auto token = cornice::idam::Refresh(client, config, "refresh");
    if (token) {
        (void)token->Valid();
        (void)token->Type();
    }
    return 0;
}
