// The transport against loopback servers: the exact bytes sent, the answers decoded, the errors.

#include "services/cubbo/graphql_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "cornice/log/logger.h"

#include "services/cubbo/documents.h"
#include "services/cubbo/multipart_body.h"
#include "services/cubbo/operations.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/tests/capture_server.h"

namespace services::cubbo {
namespace {

namespace fs = std::filesystem;
using testing::CaptureServer;

const Context kCtx = Context::Background();

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
  public:
    // The folder is created under a name made from this prefix, and the destructor deletes it
    // recursively. Declare a TempDir before the readers of its files: locals are destroyed in
    // reverse order, so the files are closed before the folder is removed.
    TempDir() : path_(::cubbo::testsupport::MakeTempDir("cubbo-graphql-")) {}
    ~TempDir() { fs::remove_all(path_); }
    fs::path path() const { return path_; }

    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // can be opened at once. Binary mode keeps newlines untranslated, which the byte comparisons
    // need.
    std::string Write(const std::string& name, const std::string& content) const {
        fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

  private:
    fs::path path_;
};

// The caller owns the reader. Uploads are given only the raw pointer, so the returned object has
// to stay alive until the call is over.
std::unique_ptr<FileReader> openReader(const std::string& path) {
    auto reader = FileReader::Open(path);
    EXPECT_TRUE(reader) << reader.error().message();
    return std::move(*reader);
}

// Seeking by zero from the current position reports the offset without moving the reader.
std::int64_t positionOf(Reader& reader) {
    auto pos = reader.Seek(0, Reader::Whence::Current);
    EXPECT_TRUE(pos);
    return *pos;
}

// Renders text as a JSON string with its quotes and escapes, so that a whole query document can be
// placed in an expected body.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump();
}

// Gives each test its own capture server and a client aimed at it. The server has to be declared
// first, because the client's initialiser asks it for its address.
class TransportTest : public ::testing::Test {
  protected:
    CaptureServer server;
    // The transport takes the complete endpoint and appends nothing; adding "/query" to a base URL
    // is done by the service above it.
    std::shared_ptr<GraphQLCLient> client =
        newGraphQLCLient(graphQLOptions{server.Url() + "/query", nullptr});

    // For tests that send exactly one request. A wrong count is recorded as a failure, and an
    // empty request is returned when there is none, since back() on an empty vector is undefined.
    testing::CapturedRequest onlyRequest() {
        auto requests = server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? testing::CapturedRequest{} : requests.back();
    }
};

// ---- What is sent ----

TEST_F(TransportTest, PlainRequestBodiesAreTheRequestRecordsJson) {
    // The expected body is compared as text and not as parsed JSON, so the order of keys counts as
    // well: query, then variables if there are any, then operationName.
    struct Case {
        const char* name;
        std::function<cornice::Result<void>()> run;
        std::string expected;
    };
    // An absent argument and an empty one are sent differently. A search without text becomes
    // null, an empty failure message stays "", and only an operation without parameters leaves the
    // variables key out.
    std::vector<Case> cases = {
        {"listAssets has no variables key", [&] { return listAssets(kCtx, *client).status; },
         "{\"query\":" + quoted(documents::listAssets) + ",\"operationName\":\"listAssets\"}"},
        {"searchAssets without text sends null",
         [&] { return searchAssets(kCtx, *client, std::nullopt).status; },
         "{\"query\":" + quoted(documents::searchAssets) +
             ",\"variables\":{\"search\":null},\"operationName\":\"searchAssets\"}"},
        {"searchAssets with text",
         [&] { return searchAssets(kCtx, *client, std::string("tree")).status; },
         "{\"query\":" + quoted(documents::searchAssets) +
             ",\"variables\":{\"search\":\"tree\"},\"operationName\":\"searchAssets\"}"},
        {"markJobAsFailed keeps an empty message",
         [&] { return markJobAsFailed(kCtx, *client, "job-1", "").status; },
         "{\"query\":" + quoted(documents::markJobAsFailed) +
             ",\"variables\":{\"id\":\"job-1\",\"message\":\"\"},\"operationName\":"
             "\"markJobAsFailed\"}"},
        {"createJob keys in order",
         [&] { return createJob(kCtx, *client, "bake", "rev-9").status; },
         "{\"query\":" + quoted(documents::createJob) +
             ",\"variables\":{\"name\":\"bake\",\"revisionId\":\"rev-9\"},\"operationName\":"
             "\"createJob\"}"},
        {"updateAsset keys in order, text escaped",
         [&] { return updateAsset(kCtx, *client, "a-1", "Say \"hi\"\n").status; },
         "{\"query\":" + quoted(documents::updateAsset) +
             ",\"variables\":{\"asset_id\":\"a-1\",\"new_name\":\"Say \\\"hi\\\"\\n\"},"
             "\"operationName\":\"updateAsset\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.run();
        ASSERT_TRUE(r) << r.error().message();
        // The server keeps the requests of all cases so far, so the last one belongs to the
        // current case.
        auto requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        const auto& req = requests.back();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, "/query");
        EXPECT_EQ(req.Header("Content-Type"), "application/json");
        EXPECT_EQ(req.body, c.expected);
    }
}

// The whole multipart body of an upload of two files: the second Reader stands mid-file and
// its name needs escaping.
TEST_F(TransportTest, UploadSendsTheWholeMultipartForm) {
    TempDir dir;
    auto first = openReader(dir.Write("a.txt", "alpha-content"));
    auto second = openReader(dir.Write("b.bin", "0123456789"));
    // Four of the ten bytes are skipped, so the part must hold only "456789": an upload starts
    // where the reader stands and not at the start of the file.
    ASSERT_TRUE(second->Seek(4, Reader::Whence::Start));
    server.Answer(200, R"({"data":{"assetAddRevision":{"id":"rev-2"}}})");

    auto revision = addAssetRevision(
        kCtx, *client, "asset-1", "second take",
        {ContentReader{"a.txt", "text/plain", first.get()},
         ContentReader{"dir/we\"ird\\name.bin", "application/octet-stream", second.get()}},
        {"dep-1"});
    ASSERT_TRUE(revision) << revision.error().message();
    EXPECT_EQ(revision->GetId(), "rev-2");

    auto req = onlyRequest();
    std::smatch m;
    // Kept in a named string because the match results point into it and are read further down.
    std::string contentType = req.Header("Content-Type");
    ASSERT_TRUE(std::regex_match(contentType, m,
                                 std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
        << contentType;
    // The boundary differs with each upload, so it is taken from the header and used to build the
    // expected body.
    const std::string b = m[1];
    // libcurl can add "Expect: 100-continue" to a large or chunked body and then wait for the
    // server's go-ahead before sending. The upload must go out without it. Chunked encoding means
    // that no total length is announced up front.
    EXPECT_EQ(req.Header("Expect"), "");
    EXPECT_EQ(req.Header("Transfer-Encoding"), "chunked");

    // In the variables each file is an empty string with its path beside it; the content follows
    // in a part of its own. Dependencies given as plain ids become objects with an id.
    std::string operations =
        "{\"query\":" + quoted(documents::assetAddRevision) +
        ",\"variables\":{\"id\":\"asset-1\",\"message\":\"second take\",\"files\":["
        "{\"file\":\"\",\"path\":\"a.txt\"},{\"file\":\"\",\"path\":\"dir/"
        "we\\\"ird\\\\name.bin\"}],"
        "\"dependencies\":[{\"id\":\"dep-1\"}]},\"operationName\":\"assetAddRevision\"}";
    // The parts come in a fixed order: operations, map, then the files. The map ties each part to
    // its place in the variables, so "file-0" fills variables.files.0.file. Every file part is
    // sent as application/octet-stream, even "a.txt", whose ContentReader says text/plain.
    std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" + operations +
        "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n" +
        "{\"file-0\": [\"variables.files.0.file\"],\"file-1\": [\"variables.files.1.file\"]}" +
        "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file-0\"; filename=\"a.txt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nalpha-content" +
        "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file-1\"; "
        "filename=\"dir/we\\\"ird\\\\name.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n456789" +
        "\r\n--" + b + "--\r\n";
    EXPECT_EQ(req.body, expected);

    // Both Readers stand where they stood before.
    EXPECT_EQ(positionOf(*first), 0);
    // The upload read on to offset 10, so finding 4 here shows that the reader was moved back to
    // its own starting point and not to 0.
    EXPECT_EQ(positionOf(*second), 4);
}

// Quotes and backslashes get a backslash in front, while CR and LF become %0D and %0A. A raw line
// break in a file name would end the Content-Disposition line, and the rest of the name would be
// read as further headers or as content.
TEST(MultipartHeader, NamesNeverEndTheHeaderLine) {
    EXPECT_EQ(EscapeQuotes("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(EscapeQuotes("x\r\nContent-Type: text/html\r\n\r\nbody"),
              "x%0D%0AContent-Type: text/html%0D%0A%0D%0Abody");
}

TEST_F(TransportTest, UploadWithoutFilesSendsAnEmptyMap) {
    server.Answer(200, R"({"data":{"jobAddFiles":{"id":"job-1","status":"RUNNING"}}})");
    auto job = addJobFiles(kCtx, *client, "job-1", {});
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->GetStatus(), "RUNNING");

    auto req = onlyRequest();
    // Cuts off the fixed start of the header and leaves the boundary. The length check below makes
    // sure that nothing else follows it.
    std::string b =
        req.Header("Content-Type").substr(std::string("multipart/form-data; boundary=").size());
    ASSERT_EQ(b.size(), 60u);
    std::string operations = "{\"query\":" + quoted(documents::jobAddFiles) +
                             ",\"variables\":{\"id\":\"job-1\",\"files\":[]},"
                             "\"operationName\":\"jobAddFiles\"}";
    // Without files the form still has its operations and map parts. The map is {} and the closing
    // boundary comes straight after it.
    EXPECT_EQ(req.body, "--" + b +
                            "\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n" +
                            operations + "\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{}\r\n--" + b +
                            "--\r\n");
}

TEST_F(TransportTest, EveryUploadHasAFreshBoundary) {
    ASSERT_TRUE(addJobFiles(kCtx, *client, "job-1", {}));
    ASSERT_TRUE(addJobFiles(kCtx, *client, "job-1", {}));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The header is the same text apart from the boundary, so comparing whole headers compares the
    // boundaries.
    EXPECT_NE(requests[0].Header("Content-Type"), requests[1].Header("Content-Type"));
}

TEST_F(TransportTest, AddAssetRevisionWithNothingSendsEmptyLists) {
    // Empty lists must arrive as [] and the empty message as "". None of them may turn into null
    // or disappear from the variables.
    ASSERT_TRUE(addAssetRevision(kCtx, *client, "asset-1", "", {}, {}));
    auto req = onlyRequest();
    EXPECT_THAT(req.body, ::testing::HasSubstr(
                              "\"variables\":{\"id\":\"asset-1\",\"message\":\"\",\"files\":[],"
                              "\"dependencies\":[]}"));
    EXPECT_THAT(req.body, ::testing::HasSubstr("name=\"map\"\r\n\r\n{}\r\n"));
}

// ---- What is received ----

TEST_F(TransportTest, Status500FailsBothWaysOfSending) {
    // One answer serves both ways of sending, whose texts differ: a plain request names the status
    // in words, an upload gives only its number.
    server.Answer(500, "oops");
    auto plain = listAssets(kCtx, *client).status;
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "returned error 500 Internal Server Error: oops");

    auto upload = addJobFiles(kCtx, *client, "job-1", {});
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().message(), "bad status: 500, oops");
    // Only a refusal of the credentials asks for a new sign-in.
    EXPECT_FALSE(plain.error().Is(kUnauthorizedTag));
    EXPECT_FALSE(upload.error().Is(kUnauthorizedTag));
}

TEST_F(TransportTest, StatusWithAnUnreadableBody) {
    // The answer announces more body than it sends before the connection closes.
    server.AnswerRaw(
        "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\noo");
    // Only 2 of the 100 announced bytes arrive, so reading the body fails after the status is
    // known. The status must still be reported. The pattern leaves the reason open, as its wording
    // comes from the HTTP library.
    auto plain = listAssets(kCtx, *client).status;
    ASSERT_FALSE(plain);
    EXPECT_THAT(plain.error().message(),
                ::testing::MatchesRegex("returned error 502 Bad Gateway: <unreadable: .+>"));

    auto upload = addJobFiles(kCtx, *client, "job-1", {});
    ASSERT_FALSE(upload);
    // An upload drops the body from its message altogether when it cannot be read, where a plain
    // request says why.
    EXPECT_EQ(upload.error().message(), "bad status: 502");
}

TEST_F(TransportTest, ErrorBodiesAreShownInShort) {
    // 3 MiB of filler plus 26 bytes of tags, 3145754 bytes in all, far more than an error message
    // should carry.
    const std::string page = "<html><body>" + std::string(3 << 20, 'x') + "</body></html>";
    // The opening tags take 12 characters, which leaves 188 for the filler.
    const std::string pageStart = "<html><body>" + std::string(188, 'x');  // 200 characters
    // Start of a raw answer. The cases that use it add their own length or connection header, so
    // that the client meets a body of unknown or overstated size.
    const std::string unsent = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n";
    struct Case {
        const char* name;
        int status;         // with body; 0: raw is the whole answer
        std::string body;   // or raw
        std::string shown;  // what the error says of the body
    };
    // The limit counts characters while the total counts bytes. In the third case 199 letters and
    // one euro sign fill the 200 characters, and the total is 199 + 3 + 3 = 205 bytes. In the JSON
    // case the opening takes 11 characters, so 189 of the 300 letters are shown, out of 11 + 300 +
    // 2 = 313 bytes. When the body is not read to its end, the total is the announced length, or
    // "more than 65536" if none was announced.
    const std::vector<Case> cases = {
        {"a page of some MiB", 500, page,
         pageStart + "\u2026 (" + std::to_string(page.size()) + " bytes)"},
        {"200 characters are shown whole", 500, std::string(198, 'a') + "\u00e9\u00e9",
         std::string(198, 'a') + "\u00e9\u00e9"},
        {"cut between two characters", 500, std::string(199, 'a') + "\u20ac\u20ac",
         std::string(199, 'a') + "\u20ac\u2026 (205 bytes)"},
        {"each byte that is not UTF-8 counts as one", 500, std::string(250, '\xff'),
         std::string(200, '\xff') + "\u2026 (250 bytes)"},
        {"JSON that is no error list", 500, R"({"detail":")" + std::string(300, 'd') + "\"}",
         R"({"detail":")" + std::string(189, 'd') + "\u2026 (313 bytes)"},
        {"a GraphQL error list", 401, R"({"errors":[{"message":"no token"},{"message":"x"}]})",
         "input: no token\ninput: x\n"},
        // Read until the connection closes; only the start is ever fetched.
        {"a page without a length", 0, unsent + "Connection: close\r\n\r\n" + page,
         pageStart + "\u2026 (more than 65536 bytes)"},
        {"a page announced longer than it is read", 0,
         unsent + "Content-Length: 99999999999\r\n\r\n" + page,
         pageStart + "\u2026 (99999999999 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status != 0) {
            server.Answer(c.status, c.body);
        } else {
            server.AnswerRaw(c.body);
        }
        // The raw answers all carry status 502, which their zero in the table does not say.
        const std::string code = c.status != 0 ? std::to_string(c.status) : "502";
        const std::string statusText = c.status == 500   ? "500 Internal Server Error"
                                       : c.status == 401 ? "401 Unauthorized"
                                                         : "502 Bad Gateway";
        auto plain = listAssets(kCtx, *client).status;
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().message(), "returned error " + statusText + ": " + c.shown);

        auto upload = addJobFiles(kCtx, *client, "job-1", {});
        ASSERT_FALSE(upload);
        EXPECT_EQ(upload.error().message(), "bad status: " + code + ", " + c.shown);
        // The tag depends on the status and not on the body: the 401 case carries a GraphQL error
        // list and is still marked as unauthorized.
        EXPECT_EQ(upload.error().Is(kUnauthorizedTag), c.status == 401);
    }
}

TEST(TransportFailure, NoServerIsTheHttpClientsFailureUnchanged) {
    int port;
    {
        CaptureServer gone;  // a port that was just free and is closed again
        // Searches from the right because the scheme of the URL has a colon too.
        port = std::stoi(gone.Url().substr(gone.Url().rfind(':') + 1));
    }
    auto http = cornice::http::NewCurlHttpClient();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/query";
    cornice::http::Request direct;
    direct.method = "POST";
    direct.url = url;
    direct.body = "{}";
    // The failure is first produced with the HTTP client alone. Its text is the expected value, so
    // the test does not depend on how libcurl words a refused connection.
    auto expected = http->Do(direct);
    ASSERT_FALSE(expected);

    // Uses the same HTTP client as the direct attempt, so any difference between the two texts
    // would have been added by the transport.
    auto client = newGraphQLCLient(graphQLOptions{url, http});
    auto r = listAssets(kCtx, *client).status;
    ASSERT_FALSE(r);
    // libcurl's text carries how long the attempt took, which may differ by a millisecond.
    const std::regex elapsed("after [0-9]+ ms");
    EXPECT_EQ(std::regex_replace(r.error().message(), elapsed, "after N ms"),
              std::regex_replace(expected.error().message(), elapsed, "after N ms"));
}

TEST_F(TransportTest, DataAndErrorsFailWithTheErrorListYetDecodeTheData) {
    // The answer holds both usable data and an error. The status fails, yet the data is decoded
    // into the response, so a caller has to look at the status before relying on the records.
    server.Answer(200, R"({"data":{"assets":[{"id":"a-1","title":"Tree"}]},
        "errors":[{"message":"denied","path":["assets",0,"id"],"locations":[{"line":3,"column":5}]}]})");
    auto r = listAssets(kCtx, *client);
    ASSERT_FALSE(r.status);
    // The text gives the line of the location but not its column, and "input" stands in when the
    // error names no file.
    EXPECT_EQ(r.status.error().message(), "input:3: assets[0].id denied\n");
    EXPECT_TRUE(r.status.error().Is(kGraphQLErrorListTag));
    ASSERT_EQ(r.response.Assets.size(), 1u);
    EXPECT_EQ(r.response.Assets[0].GetTitle(), "Tree");
}

TEST_F(TransportTest, NullDataWithoutErrorsSucceedsEmpty) {
    // For the transport a null answer without errors is a success with an empty optional. Turning
    // it into "Asset not found" is the job of the service above.
    server.Answer(200, R"({"data":null})");
    auto r = fetchAssetByTitle(kCtx, *client, "Tree");
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_FALSE(r.response.AssetByTitle.has_value());
}

TEST_F(TransportTest, ErrorListTexts) {
    struct Case {
        const char* errors;
        std::string text;
    };
    // Each error becomes one line: file, line number, path, message. Names in the path are joined
    // with dots and numbers go in brackets, so "assets", 0, "latest" reads assets[0].latest. Only
    // the first location is used. The file comes from the extensions if it is a string; the number
    // 42 is passed over and "input" is used. Empty lists count as absent.
    std::vector<Case> cases = {
        {R"([{"message":"denied","path":["node"],"locations":[{"line":3,"column":7}]}])",
         "input:3: node denied\n"},
        {R"([{"message":"denied"}])", "input: denied\n"},
        {R"([{"message":"denied","path":[],"locations":[]}])", "input: denied\n"},
        {R"([{"message":"bad","path":["assets",0,"latest","files",12,"id"]}])",
         "input: assets[0].latest.files[12].id bad\n"},
        {R"([{"message":"x","path":[2,"id"]}])", "input: [2].id x\n"},
        {R"([{"message":"syntax","locations":[{"line":1,"column":2},{"line":9,"column":1}],
              "extensions":{"file":"schema.graphql","code":"E1"}}])",
         "schema.graphql:1: syntax\n"},
        {R"([{"message":"one","extensions":{"file":42}},{"message":"two","path":["a"]}])",
         "input: one\ninput: a two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        server.Answer(200, std::string(R"({"data":null,"errors":)") + c.errors + "}");
        auto r = fetchAsset(kCtx, *client, "x").status;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST_F(TransportTest, UndecodableAnswersFail) {
    // A malformed error list fails as a decoding error too and does not get the error list tag, so
    // the tag means that the errors were really read. Path elements may be strings or numbers, but
    // not objects or booleans.
    for (const char* body : {
             "oops",                                                        // not JSON
             "[1,2]",                                                       // not an object
             R"({"data":{"assets":"many"}})",                               // wrong kind
             R"({"data":{"assets":[{"id":7}]}})",                           // wrong kind inside
             R"({"errors":[{"message":"m","path":["a",{"k":1}]}]})",        // bad path element
             R"({"errors":[{"message":"m","path":["a",true]}]})",           // bad path element
             R"({"errors":[{"message":"m","locations":[{"line":"3"}]}]})",  // line not a number
         }) {
        SCOPED_TRACE(body);
        server.Answer(200, body);
        auto r = listAssets(kCtx, *client).status;
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().Is(kGraphQLErrorListTag)) << r.error().message();
    }
}

TEST_F(TransportTest, ExtensionsAreDecoded) {
    GraphQLResponse response;
    // Decoding needs no server, so the function is called directly. Extensions are kept as free
    // JSON and can be read by key.
    auto r = DecodeResponse(R"({"data":{},"extensions":{"cost":3}})", response);
    ASSERT_TRUE(r);
    EXPECT_EQ(response.Extensions["cost"], 3);
}

// ---- Reader failures while the body is produced ----

// A Reader that fails on demand: the fault seam for what real files rarely do.
class FailingReader : public Reader {
  public:
    // The two faults are switched on separately, so that each test meets just one of them.
    FailingReader(bool failRead, bool failSeek) : failRead_(failRead), failSeek_(failSeek) {}
    // Hands out three bytes in total. With failRead set, the first read succeeds and the next one
    // fails, which puts the failure in the middle of a body already under way. Otherwise the next
    // read returns 0, the end of the content.
    cornice::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
        if (failRead_ && sent_ > 0) return cornice::Error("disk on fire");
        std::size_t n = std::min<std::size_t>(capacity, 3 - sent_);
        std::memset(buffer, 'x', n);
        sent_ += n;
        return n;
    }
    // Reports offset 0 whatever is asked and moves nothing, so a successful seek does not bring
    // back bytes already handed out.
    cornice::Result<std::int64_t> Seek(std::int64_t, Whence) override {
        if (failSeek_) return cornice::Error("cannot seek a pipe");
        return std::int64_t{0};
    }

  private:
    bool failRead_;
    bool failSeek_;
    std::size_t sent_ = 0;
};

// Collects the process-wide logger's lines while it lives, then restores the logger.
class CapturedLog : public cornice::log::Writer {
  public:
    // The constructor is private, which rules out make_shared, so the object is created with new.
    // It notes the current options before SetupLogger replaces them.
    static std::shared_ptr<CapturedLog> Install() {
        auto log = std::shared_ptr<CapturedLog>(new CapturedLog());
        // Starts from a copy of the current options and swaps only the writer, so the other
        // settings stay as they were.
        cornice::log::LoggerOptions options = log->previous_;
        options.Writer = log;
        cornice::log::SetupLogger(&options);
        return log;
    }
    // The old logger comes back only through this call; letting the object go does not restore it.
    void Restore() { cornice::log::SetupLogger(&previous_); }
    cornice::Result<void> Write(std::string_view bytes) override {
        // Guards the text, as a line may be written on one thread while another reads what was
        // collected.
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(bytes);
        return cornice::Ok();
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }

  private:
    CapturedLog() : previous_(cornice::log::CurrentLoggerOptions()) {}
    cornice::log::LoggerOptions previous_;
    std::mutex mu_;
    std::string text_;
};

TEST_F(TransportTest, ReadFailureIsLoggedAndAbortsTheUpload) {
    FailingReader reader(/*failRead=*/true, /*failSeek=*/false);
    auto log = CapturedLog::Install();
    auto r = addJobFiles(kCtx, *client, "job-1", {ContentReader{"f", "", &reader}});
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
    // tests would go on writing to this log.
    log->Restore();
    ASSERT_FALSE(r);
    // The caller gets the reader's own error and not a message from the HTTP client about an
    // upload that was cut short.
    EXPECT_EQ(r.error().message(), "disk on fire");
    EXPECT_THAT(log->Text(), ::testing::HasSubstr("ERR upload error err=\"disk on fire\"\n"));
}

TEST_F(TransportTest, SeekFailureIsPrintedAndAbortsTheUpload) {
    FailingReader reader(/*failRead=*/false, /*failSeek=*/true);
    ::testing::internal::CaptureStdout();
    auto r = addJobFiles(kCtx, *client, "job-1", {ContentReader{"f", "", &reader}});
    // Capturing has to end before the ASSERT below can leave the test, or the output of later
    // tests would be swallowed.
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cannot seek a pipe");
    EXPECT_EQ(out, "upload error (seek):  cannot seek a pipe\n");
}

// A server that takes the connection and closes it without reading: the exchange fails while
// the file is being sent, and the Reader still ends up where it stood.
TEST(TransportBrokenExchange, ReaderStandsWhereItStoodAfterAFailedUpload) {
    ::cubbo::testsupport::Socket listener = ::cubbo::testsupport::NewTCPSocket();
    // The port stays zero, so the system picks a free one when the socket is bound. The address is
    // read back afterwards to learn which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    // Accepting blocks until a client connects, so it runs on a thread of its own while the test
    // uploads. It serves one connection and then ends.
    std::thread closer([listener] {
        ::cubbo::testsupport::Socket conn = ::accept(listener, nullptr, nullptr);
        if (conn != ::cubbo::testsupport::kNoSocket) {
            // Lingering switched on with a timeout of zero makes the close send a reset instead of
            // an orderly end, so the sender gets an error while it is still writing.
            linger hard{1, 0};  // reset at once
            ::setsockopt(conn, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                         sizeof hard);
            ::cubbo::testsupport::CloseSocket(conn);
        }
    });

    TempDir dir;
    // 32 MiB is meant to be more than the socket buffers take in, so that the upload is still
    // reading the file when the connection goes away.
    auto reader = openReader(dir.Write("big.bin", std::string(32 << 20, 'z')));
    // A start other than 0 tells a true return to the old position from a plain rewind.
    ASSERT_TRUE(reader->Seek(100, Reader::Whence::Start));
    auto client = newGraphQLCLient(graphQLOptions{
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/query", nullptr});
    auto r = addJobFiles(kCtx, *client, "job-1", {ContentReader{"big.bin", "", reader.get()}});
    // Joined before the ASSERT below, since destroying a thread that is still joinable ends the
    // whole program. The listener is closed only after the thread has finished with it.
    closer.join();
    ::cubbo::testsupport::CloseSocket(listener);
    ASSERT_FALSE(r);
    EXPECT_EQ(positionOf(*reader), 100);
}

// ---- The HTTP client ----

TEST_F(TransportTest, SetHTTPClientKeepsTheEndpoint) {
    // A null client is accepted, and the request that follows still succeeds. Neither this change
    // nor the next may touch the endpoint, which both recorded paths confirm.
    client->SetHTTPClient(nullptr);
    ASSERT_TRUE(listAssets(kCtx, *client).status);
    client->SetHTTPClient(cornice::http::NewCurlHttpClient());
    ASSERT_TRUE(listAssets(kCtx, *client).status);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& req : requests) EXPECT_EQ(req.path, "/query");
}

}  // namespace
}  // namespace services::cubbo
