#include "services/cubbo/graphql_client.h"

#include "cornice/core/utf8.h"
#include "services/cubbo/multipart_body.h"

namespace services::cubbo {

namespace {

using cornice::http::HttpClient;

// Answers are read whole; a longer body fails the exchange.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// Of an answer with another status than 200 (often a proxy's or a server's HTML error page, of
// any size) only this much of the body is read; the rest is never fetched.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// How many characters of such a body (when it is not a GraphQL error list) the error shows.
constexpr std::size_t kErrorExcerptChars = 200;

// The outcome of one exchange whose head arrived. When the body could not be read to its end,
// bodyError says why (the status is still known).
struct Exchange {
    long status = 0;
    std::string statusText;
    std::string body;
    std::optional<cornice::Error> bodyError;
    // An error body longer than kMaxErrorBodyBytes: body holds its start only.
    bool bodyCut = false;
    std::optional<std::uint64_t> contentLength;  // as the answer announced it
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
        out.bodyCut = false;
        out.contentLength = cornice::http::ContentLengthOf(head);
        return true;
    };
    request.sink = [&](std::string_view chunk) -> cornice::Result<void> {
        if (out.status != 200 && out.body.size() + chunk.size() > kMaxErrorBodyBytes) {
            out.body.append(chunk.substr(0, kMaxErrorBodyBytes - out.body.size()));
            out.bodyCut = true;
            return cornice::Error("error body cut");  // stops the transfer; never reported
        }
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
        if (!out.bodyCut) out.bodyError = response.error();
        return out;
    }
    if (!headSeen) {  // the client read the body itself
        out.status = response->status;
        out.statusText = response->statusText;
        out.body = std::move(response->body);
    }
    return out;
}

// The first `chars` characters of text, cut between two characters (a byte that is not UTF-8
// counts as one), or all of it when it is not longer.
std::string_view leadingChars(std::string_view text, std::size_t chars) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < chars && end < text.size(); ++n) {
        std::size_t size = 1;
        (void)cornice::DecodeRune(text, end, size);
        end += size;
    }
    return text.substr(0, end);
}

// What the error of an answer with another status than 200 says of its body, which was read
// without error: the server's GraphQL error list when it is one, else the body's start with
// its size when it is long.
std::string errorBodyText(const Exchange& answer) {
    if (!answer.bodyCut) {
        GraphQLResponse decoded;
        if (DecodeResponse(answer.body, decoded) && !decoded.Errors.empty()) {
            return ErrorListError(decoded.Errors).message();
        }
    }
    const std::string_view excerpt = leadingChars(answer.body, kErrorExcerptChars);
    if (!answer.bodyCut && excerpt.size() == answer.body.size()) return answer.body;
    std::string size = std::to_string(answer.body.size()) + " bytes";
    if (answer.bodyCut) {
        size = answer.contentLength ? std::to_string(*answer.contentLength) + " bytes"
                                    : "more than " + std::to_string(kMaxErrorBodyBytes) + " bytes";
    }
    return std::string(excerpt) + "\u2026 (" + size + ")";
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
                                   : errorBodyText(*answer);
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
            if (!answer->bodyError) text += ", " + errorBodyText(*answer);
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
