// The facade's own rules against a loopback capture server: endpoint, not-found errors, the
// job status mutation, option functions, authentication and connection reuse.

#include "services/cubbo/cubbo_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/cubbo/tests/capture_server.h"

namespace services::cubbo {
namespace {

using testing::CaptureServer;

// Builds the service under test with only the base URL set and any option functions passed on. The
// check is an EXPECT because gtest's ASSERT macros work only in functions returning void; a failed
// construction is recorded with its message and comes back as null.
std::shared_ptr<CubboService> newService(const std::string& baseURL,
                                         const std::vector<CubboServiceOption>& options = {}) {
    auto service = NewCubboService(GraphQLOptions{baseURL, std::nullopt, nullptr}, options);
    EXPECT_TRUE(service) << service.error().message();
    return service ? *service : nullptr;
}

// A body without variables gives a JSON null instead of an exception. Comparing parsed objects
// ignores the order of keys; the exact bytes are checked in the transport tests.
nlohmann::json variablesOf(const testing::CapturedRequest& req) {
    return nlohmann::json::parse(req.body).value("variables", nlohmann::json());
}

// A request without an operation name throws here, since a JSON null does not convert to a string.
std::string operationOf(const testing::CapturedRequest& req) {
    return nlohmann::json::parse(req.body)["operationName"];
}

TEST(CubboServiceTest, EndpointIsBaseURLLessTrailingSlashesWithQueryAppended) {
    CaptureServer server;
    server.Answer(200, R"({"data":{"assets":[]}})");
    // The same server is addressed with and without a final slash. If the slash were kept, the
    // second request would go to "//query".
    for (const std::string& base : {server.Url(), server.Url() + "/"}) {
        auto service = newService(base);
        // BaseURL stays exactly as the caller gave it; only the address used for sending loses the
        // slash.
        EXPECT_EQ(service->BaseURL, base);
        ASSERT_TRUE(service->ListAssets());
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/query");
    EXPECT_EQ(requests[1].path, "/query");
}

TEST(CubboServiceTest, AbsentResultsAreNotFound) {
    CaptureServer server;
    auto service = newService(server.Url());
    // One canned answer, the call that receives it and the exact error text expected. The call is
    // reduced to Result<void> so that assets, revisions and jobs fit in one table.
    struct Case {
        const char* answer;
        std::function<cornice::Result<void>()> call;
        const char* text;
    };
    // Drops the value of any result and keeps its error, whatever record type the fetch returns.
    auto asVoid = [](auto r) -> cornice::Result<void> {
        if (!r) return r.error();
        return cornice::Ok();
    };
    // A record counts as absent when the field is null, when it is missing from data, or when the
    // node has another type: asking for job "f" and getting a File is "Job not found". The last
    // case has a null node as well, but the server's error list takes precedence over the
    // not-found text.
    std::vector<Case> cases = {
        {R"({"data":{"node":null}})", [&] { return asVoid(service->FetchAsset("a")); },
         "Asset not found"},
        {R"({"data":{"node":{"__typename":"AssetRevision","id":"r"}}})",
         [&] { return asVoid(service->FetchAsset("r")); }, "Asset not found"},
        {R"({"data":{"assetByTitle":null}})",
         [&] { return asVoid(service->FetchAssetByTitle("Nope")); }, "Asset not found"},
        {R"({"data":{"node":{"__typename":"Asset","id":"a"}}})",
         [&] { return asVoid(service->FetchRevision("a")); }, "Revision not found"},
        {R"({"data":{}})", [&] { return asVoid(service->FetchRevision("r")); },
         "Revision not found"},
        {R"({"data":{"node":{"__typename":"File","id":"f"}}})",
         [&] { return asVoid(service->FetchJob("f")); }, "Job not found"},
        {R"({"data":{"node":null},"errors":[{"message":"denied","path":["node"]}]})",
         [&] { return asVoid(service->FetchAsset("a")); }, "input: node denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server.Answer(200, c.answer);
        auto r = c.call();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
        // Not-found errors are made by the service itself, so they wrap no cause. The "denied"
        // case ends in a newline and therefore skips this check.
        if (std::string(c.text).ends_with("not found")) {
            EXPECT_EQ(r.error().wrapped(), nullptr);
        }
    }
}

TEST(CubboServiceTest, NullResultsOfMutationsAreEmptyRecords) {
    CaptureServer server;
    auto service = newService(server.Url());
    // Unlike a fetch, a mutation answered with null succeeds and hands back a record whose id is
    // empty, so a caller cannot take success as proof that an id is present.
    server.Answer(200, R"({"data":{"assetCreate":null}})");
    auto asset = service->CreateAsset("Tree");
    ASSERT_TRUE(asset) << asset.error().message();
    EXPECT_EQ(asset->GetId(), "");
}

TEST(CubboServiceTest, SetJobStatusPicksTheMutation) {
    CaptureServer server;
    auto service = newService(server.Url());

    server.Answer(200, R"({"data":{"jobMarkAsFinished":{"id":"j1","status":"FINISHED"}}})");
    // The flag alone chooses the mutation: true sends markJobAsSuccess, false sends
    // markJobAsFailed. The message goes along in both, even when it is empty.
    auto done = service->SetJobStatus("j1", true, "");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->GetStatus(), "FINISHED");

    server.Answer(200,
                  R"({"data":{"jobMarkAsFailed":{"id":"j1","status":"FAILED","output":"boom"}}})");
    auto failed = service->SetJobStatus("j1", false, "boom");
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_EQ(failed->GetOutput(), "boom");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(operationOf(requests[0]), "markJobAsSuccess");
    // The operation name and the schema field differ, so the document text is checked too:
    // markJobAsSuccess has to call jobMarkAsFinished.
    EXPECT_THAT(requests[0].body, ::testing::HasSubstr("jobMarkAsFinished(jobId: $id"));
    EXPECT_EQ(variablesOf(requests[0]), (nlohmann::json{{"id", "j1"}, {"message", ""}}));
    EXPECT_EQ(operationOf(requests[1]), "markJobAsFailed");
    EXPECT_EQ(variablesOf(requests[1]), (nlohmann::json{{"id", "j1"}, {"message", "boom"}}));
}

TEST(CubboServiceTest, SearchLeavesOutNullElements) {
    CaptureServer server;
    auto service = newService(server.Url());
    // The null in the middle is dropped and the order kept, so "a2" moves from index 2 to index 1.
    server.Answer(200, R"({"data":{"assets":[{"id":"a1"},null,{"id":"a2"}]}})");
    auto assets = service->SearchAssets(std::string("a"));
    ASSERT_TRUE(assets) << assets.error().message();
    ASSERT_EQ(assets->size(), 2u);
    EXPECT_EQ((*assets)[1].GetId(), "a2");
}

TEST(CubboServiceTest, OptionFunctionsRunInOrderAndTheFirstFailureWins) {
    CaptureServer server;
    // Each option function leaves its mark here, which shows both the order and where the run
    // stopped.
    std::vector<std::string> ran;
    auto service = NewCubboService(GraphQLOptions{server.Url(), std::nullopt, nullptr},
                                   {[&](CubboService& s) {
                                        // Reading BaseURL inside the option shows that the service
                                        // is already filled in when the options run.
                                        ran.push_back("first:" + s.BaseURL);
                                        return cornice::Ok();
                                    },
                                    [&](CubboService&) -> cornice::Result<void> {
                                        ran.push_back("second");
                                        return cornice::Error("no thanks");
                                    },
                                    [&](CubboService&) {
                                        ran.push_back("third");
                                        return cornice::Ok();
                                    }});
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().message(), "no thanks");
    // "third" is missing because the failure of the second function ends the run, and its error
    // becomes the result of the construction.
    EXPECT_EQ(ran, (std::vector<std::string>{"first:" + server.Url(), "second"}));
}

// An authorising provider of the test's own: adds a fixed header to every request.
class HeaderProvider : public cornice::http::HttpClientProvider {
  public:
    explicit HeaderProvider(std::string value) : value_(std::move(value)) {}
    // Each call makes a new client with its own curl client inside. The header value is copied
    // into it, so the client does not refer back to the provider.
    std::shared_ptr<cornice::http::HttpClient> Client(
        const cornice::contextfill::Context&) const override {
        struct Authorising : cornice::http::HttpClient {
            std::shared_ptr<cornice::http::HttpClient> inner = cornice::http::NewCurlHttpClient();
            std::string value;
            cornice::Result<cornice::http::Response> Do(
                const cornice::http::Request& request) override {
                // The request arrives as const, so the header is added to a copy. It is appended,
                // and headers already present are left as they are.
                auto copy = request;
                copy.headers.emplace_back("Authorization", value);
                return inner->Do(copy);
            }
        };
        auto client = std::make_shared<Authorising>();
        client->value = value_;
        return client;
    }

  private:
    std::string value_;
};

TEST(CubboServiceTest, SetAuthenticationReplacesTheClient) {
    CaptureServer server;
    auto service = newService(server.Url());
    ASSERT_TRUE(service->ListAssets());
    // The service has already sent a request by now, so the new client must take over from one in
    // use. Passing null afterwards must drop the header again and not keep the last provider's
    // client.
    service->SetAuthentication(std::make_shared<HeaderProvider>("Bearer one"));
    ASSERT_TRUE(service->ListAssets());
    service->SetAuthentication(nullptr);
    ASSERT_TRUE(service->ListAssets());

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer one");
    EXPECT_EQ(requests[2].Header("Authorization"), "");
}

TEST(CubboServiceTest, OneServiceKeepsItsConnectionAlive) {
    CaptureServer server;
    auto service = newService(server.Url());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service->ListAssets());
    ASSERT_TRUE(service->AddJobFiles("j", {}));  // uploads share the connection too
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The remote port identifies the client's end of the TCP connection. Three listings and one
    // upload with the same port therefore travelled over one connection.
    for (const auto& req : requests) EXPECT_EQ(req.remotePort, requests[0].remotePort);
}

TEST(CubboServiceTest, OneServiceServesSeveralThreads) {
    CaptureServer server;
    server.Answer(200, R"({"data":{"assets":[{"id":"a1","title":"Tree"}]}})");
    auto service = newService(server.Url());
    // Atomic because all four threads add to it. The threads only count good answers, and the
    // comparison waits until they are done: 4 threads with 10 calls each make 40.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto assets = service->ListAssets();
                if (assets && assets->size() == 1 && (*assets)[0].GetTitle() == "Tree") ++succeeded;
            }
        });
    }
    // The threads use the service and the counter by reference, so they must end before either is
    // read for the last time or destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded, 40);
    EXPECT_EQ(server.Requests().size(), 40u);
}

}  // namespace
}  // namespace services::cubbo
