#include "services/cubbo/graphql_client.h"

#include "services/cubbo/multipart_body.h"

namespace services::cubbo {

namespace {

using cornice::http::HttpClient;

// Answers are read whole; a longer body fails the exchange.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// The outcome of one exchange whose head arrived. When the body could not be read to its end,
// bodyError says why (the status is still known).
struct Exchange {
    long status = 0;
    std::string statusText;
    std::string body;
    std::optional<cornice::Error> bodyError;
};

// Sends the request and reads the answer's body into memory. Transport failures before the
// answer's head arrived are returned unchanged.
cornice::Result<Exchange> exchange(HttpClient& http, cornice::http::Request request) {
    Exchange out;
    bool headSeen = false;
    request.streamIf = [&](const cornice::http::Response& head) {
        headSeen = true;
        out.status = head.status;
        out.statusText = head.statusText;
        out.body.clear();
        return true;
    };
    request.sink = [&](std::string_view chunk) -> cornice::Result<void> {
        if (out.body.size() + chunk.size() > kMaxAnswerBytes) {
            return cornice::Error("answer body larger than " + std::to_string(kMaxAnswerBytes) +
                                  " bytes");
        }
        out.body.append(chunk);
        return cornice::Ok();
    };
    auto response = http.Do(request);
    if (!response) {
        if (!headSeen) return response.error();
        out.bodyError = response.error();
        return out;
    }
    if (!headSeen) {  // the client read the body itself
        out.status = response->status;
        out.statusText = response->statusText;
        out.body = std::move(response->body);
    }
    return out;
}

// Decodes a 200 answer and fails with the error list when it holds any.
cornice::Result<void> decodeAnswer(const Exchange& answer, GraphQLResponse& response) {
    if (answer.bodyError) return *answer.bodyError;
    if (auto r = DecodeResponse(answer.body, response); !r) return r;
    if (!response.Errors.empty()) return ErrorListError(response.Errors);
    return cornice::Ok();
}

// The error of an answer whose status is not 200; refusals of the sign-in are tagged.
cornice::Error statusError(std::string text, long status) {
    if (status == 401 || status == 403) return cornice::Error(std::move(text), kUnauthorizedTag);
    return cornice::Error(std::move(text));
}

// The plain-request executor: bound to one URL, the method POST and one HTTP client.
class plainExecutor {
  public:
    plainExecutor(std::string url, std::shared_ptr<HttpClient> http)
        : url_(std::move(url)), http_(std::move(http)) {}

    cornice::Result<void> Run(const GraphQLRequest& request, GraphQLResponse& response) const {
        cornice::http::Request post;
        post.method = "POST";
        post.url = url_;
        post.headers = {{"Content-Type", "application/json"}};
        post.body = EncodeRequest(request);
        auto answer = exchange(*http_, std::move(post));
        if (!answer) return answer.error();
        if (answer->status != 200) {
            std::string body = answer->bodyError
                                   ? "<unreadable: " + answer->bodyError->message() + ">"
                                   : answer->body;
            return statusError("returned error " + answer->statusText + ": " + body,
                               answer->status);
        }
        return decodeAnswer(*answer, response);
    }

  private:
    std::string url_;
    std::shared_ptr<HttpClient> http_;
};

class graphQLCLient final : public GraphQLCLient {
  public:
    explicit graphQLCLient(graphQLOptions options) : url(std::move(options.QueryURL)) {
        SetHTTPClient(std::move(options.Client));
    }

    cornice::Result<void> MakeRequest(const cornice::contextfill::Context& /*ctx*/,
                                      const GraphQLRequest& request,
                                      GraphQLResponse& response) override {
        return client->Run(request, response);
    }

    cornice::Result<void> MakeRequestUpload(const cornice::contextfill::Context& ctx,
                                            const GraphQLRequest& request,
                                            GraphQLResponse& response,
                                            const std::vector<ContentReader>& files,
                                            const std::vector<std::string>& filesMapping) override {
        auto boundary = RandomBoundary();
        if (!boundary) return boundary.error();
        MultipartBody body(*boundary, EncodeRequest(request), FilesMap(filesMapping), files, ctx);

        cornice::http::Request post;
        post.method = "POST";
        post.url = url;
        post.headers = {{"Content-Type", body.ContentType()}};
        post.bodyProducer = [&body](char* buffer, std::size_t capacity) {
            return body.Produce(buffer, capacity);
        };
        auto answer = exchange(*httpClient, std::move(post));
        if (!answer) return answer.error();
        if (answer->status != 200) {
            std::string text = "bad status: " + std::to_string(answer->status);
            if (!answer->bodyError) text += ", " + answer->body;
            return statusError(std::move(text), answer->status);
        }
        return decodeAnswer(*answer, response);
    }

    void SetHTTPClient(std::shared_ptr<HttpClient> http) override {
        httpClient = http ? std::move(http) : cornice::http::NewCurlHttpClient();
        client = std::make_shared<plainExecutor>(url, httpClient);
    }

  private:
    std::string url;
    std::shared_ptr<HttpClient> httpClient;
    std::shared_ptr<const plainExecutor> client;
};

}  // namespace

std::shared_ptr<GraphQLCLient> newGraphQLCLient(graphQLOptions options) {
    return std::make_shared<graphQLCLient>(std::move(options));
}

}  // namespace services::cubbo
