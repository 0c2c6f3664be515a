// Every facade method against the reference server's real GraphQL engine, over loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#endif

#include "cornice/idam/service_token.h"
#include "cornice/idam/token.h"
#include "cornice/platform/sha256.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"

namespace services::cubbo {
namespace {

using ::cubbo::testsupport::DevServer;

// One reference server for the whole binary (started on first use), with a permanent
// authorisation code for the service-token tests.
constexpr const char* kPermanentCode = "pac-for-graphql-tests";

// The holder is a function-local static, so it is built at its first use, and both server() and
// StopServer reach the same pointer.
std::unique_ptr<DevServer>& sharedServer() {
    static std::unique_ptr<DevServer> s;
    return s;
}

// The check and the start are not locked, so this is meant to be called from the test thread.
DevServer& server() {
    if (!sharedServer()) {
        ::cubbo::testsupport::DevServerOptions options;
        options.extraArgs = {"--pac", kPermanentCode};
        sharedServer() = DevServer::Start(options);
    }
    return *sharedServer();
}

// Stops the server and removes its state (uploads included) when the binary's tests are done.
class StopServer : public ::testing::Environment {
  public:
    // Runs after the last test but before static destruction. If no test started a server, the
    // pointer is null and reset does nothing.
    void TearDown() override { sharedServer().reset(); }
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] const auto* const kStopServer =
    ::testing::AddGlobalTestEnvironment(new StopServer);

// The JSON is fetched once but decoded on each call, so a test gets its own token and may alter
// it, as ServiceTokenWinsOverUserToken does.
cornice::idam::Token userToken() {
    static const std::string json = server().TokenJson();  // one token for the whole binary
    auto token = cornice::idam::DecodeTokenJSON(json);
    EXPECT_TRUE(token) << token.error().message();
    return *token;
}

// The null last option means that there is no service token, so the user token is the one
// credential.
std::shared_ptr<CubboService> userService() {
    auto service = NewCubboService(GraphQLOptions{server().url(), userToken(), nullptr});
    EXPECT_TRUE(service) << service.error().message();
    return *service;
}

// A unique title per call, so that tests sharing the server never meet.
std::string uniqueTitle(const std::string& base) {
    // The counter is shared by all bases: in process 1234 the first two calls could give
    // "Lamp-1234-1" and "Bulb-1234-2". The process id keeps separate runs apart.
    static int n = 0;
    return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// A directory that lives as long as the object. Readers opened on its files should be declared
// after it, so that they are closed before the directory is removed.
class TempDir {
  public:
    TempDir() : path_(::cubbo::testsupport::MakeTempDir("cubbo-graphql-it-")) {}
    ~TempDir() { ::cubbo::testsupport::RemoveAll(path_); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::string p = path_ + "/" + name;
        // Binary mode keeps "\n" as one byte on Windows, so the file matches the hash of the
        // string. The temporary stream is closed at the end of this statement, so the content is
        // on disk when the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string sha256Hex(const std::string& data) {
    return cornice::platform::HexDigest(*cornice::platform::Sha256Of(data));
}

// The caller keeps the reader alive for the whole upload, since ContentReader is given just a raw
// pointer to it.
std::unique_ptr<FileReader> openReader(const std::string& path) {
    auto reader = FileReader::Open(path);
    EXPECT_TRUE(reader) << reader.error().message();
    return std::move(*reader);
}

// Finds a file by path so that tests need not rely on the order of the list. The result points
// into files and is valid while that vector lives; null means that no file has the path.
const AssetFile* fileAt(const std::vector<AssetFile>& files, const std::string& path) {
    for (const auto& f : files) {
        if (f.GetPath() == path) return &f;
    }
    return nullptr;
}

// Follows one asset through its life. The server is shared with the other tests, whose assets may
// be there too, so the list is checked for containing this asset, and an exact count is expected
// just for the search by its unique title.
TEST(CubboServiceIntegration, AssetsCreateFetchUpdateListAndSearch) {
    auto service = userService();
    const std::string title = uniqueTitle("Lamp");
    auto created = service->CreateAsset(title);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->GetTitle(), title);
    EXPECT_FALSE(created->GetLatest().has_value());

    auto byId = service->FetchAsset(created->GetId());
    ASSERT_TRUE(byId) << byId.error().message();
    EXPECT_EQ(byId->GetTitle(), title);

    const std::string renamed = title + "-renamed";
    auto updated = service->UpdateAsset(created->GetId(), renamed);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(updated->GetTitle(), renamed);

    auto byTitle = service->FetchAssetByTitle(renamed);
    ASSERT_TRUE(byTitle) << byTitle.error().message();
    EXPECT_EQ(byTitle->GetId(), created->GetId());
    // After the rename the old title must no longer lead to the asset.
    auto old = service->FetchAssetByTitle(title);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(), "Asset not found");

    auto all = service->ListAssets();
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_THAT(*all, ::testing::Contains(::testing::Property(&Asset::GetId, created->GetId())));

    auto found = service->SearchAssets(renamed);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].GetId(), created->GetId());
    // No search text means every asset. The counts can be compared because nothing is created
    // between the two calls.
    auto everything = service->SearchAssets(std::nullopt);
    ASSERT_TRUE(everything) << everything.error().message();
    EXPECT_EQ(everything->size(), all->size());

    // A duplicate title is refused by the server as a GraphQL error.
    auto duplicate = service->CreateAsset(renamed);
    ASSERT_FALSE(duplicate);
    // The tag tells an error list in the GraphQL answer apart from a transport or status failure;
    // the message ends with a newline.
    EXPECT_TRUE(duplicate.error().Is(kGraphQLErrorListTag)) << duplicate.error().message();
    EXPECT_THAT(duplicate.error().message(), ::testing::EndsWith("already exists\n"));
}

TEST(CubboServiceIntegration, RevisionsWithFilesAndDependencies) {
    auto service = userService();
    auto dependency = service->CreateAsset(uniqueTitle("Bulb"));
    ASSERT_TRUE(dependency) << dependency.error().message();
    auto asset = service->CreateAsset(uniqueTitle("Desk"));
    ASSERT_TRUE(asset) << asset.error().message();

    TempDir dir;
    const std::string top = "top surface\n";
    const std::string legs = "prefix-to-skip|four legs\n";
    auto topReader = openReader(dir.Write("top.txt", top));
    auto legsReader = openReader(dir.Write("legs.txt", legs));
    // "prefix-to-skip|" is 15 characters long, so the reader now stands at the "f" of "four legs".
    ASSERT_TRUE(legsReader->Seek(15, Reader::Whence::Start));

    // The second file tests the awkward cases together: a path with a space and quotes, no content
    // type, and a reader that is not at its start.
    auto revision =
        service->AddAssetRevision(asset->GetId(), "first take",
                                  {ContentReader{"parts/top.txt", "text/plain", topReader.get()},
                                   ContentReader{"parts/legs \"v2\".txt", "", legsReader.get()}},
                                  {dependency->GetId()});
    ASSERT_TRUE(revision) << revision.error().message();
    ASSERT_EQ(revision->GetFiles().size(), 2u);
    const AssetFile* topFile = fileAt(revision->GetFiles(), "parts/top.txt");
    const AssetFile* legsFile = fileAt(revision->GetFiles(), "parts/legs \"v2\".txt");
    ASSERT_NE(topFile, nullptr);
    ASSERT_NE(legsFile, nullptr);
    EXPECT_EQ(topFile->GetSha256(), sha256Hex(top));
    // Hashing from character 15 shows that the upload began at the reader's position and did not
    // rewind to the start of the file.
    EXPECT_EQ(legsFile->GetSha256(), sha256Hex(legs.substr(15)));
    ASSERT_EQ(revision->GetDependencies().size(), 1u);
    EXPECT_EQ(revision->GetDependencies()[0].GetTitle(), dependency->GetTitle());
    // The reader is back at 15 and not at the end, so the upload has to restore the position it
    // found.
    EXPECT_EQ(*legsReader->Seek(0, Reader::Whence::Current), 15);

    auto fetched = service->FetchRevision(revision->GetId());
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(fetched->GetId(), revision->GetId());
    EXPECT_EQ(fetched->GetFiles().size(), 2u);
    // The dependency was created without a revision, so its latest record is absent even though
    // the dependency itself is listed.
    EXPECT_FALSE(fetched->GetDependencies()[0].GetLatest().has_value());  // no revision yet

    auto latest = service->FetchAsset(asset->GetId());
    ASSERT_TRUE(latest) << latest.error().message();
    ASSERT_TRUE(latest->GetLatest());
    // The revision added above is the asset's first, so it must also be its latest.
    EXPECT_EQ(latest->GetLatest()->GetId(), revision->GetId());

    // Identifiers of the wrong kind or unknown to the server are "not found".
    auto assetByRevisionId = service->FetchAsset(revision->GetId());
    ASSERT_FALSE(assetByRevisionId);
    EXPECT_EQ(assetByRevisionId.error().message(), "Asset not found");
    auto unknown = service->FetchAsset("no-such-id");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Asset not found");
    auto revisionByAssetId = service->FetchRevision(asset->GetId());
    ASSERT_FALSE(revisionByAssetId);
    EXPECT_EQ(revisionByAssetId.error().message(), "Revision not found");

    // No files and no dependencies: empty lists and an empty map.
    auto empty = service->AddAssetRevision(asset->GetId(), "", {}, {});
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->GetFiles().empty());
}

// Takes one job through creation, files, success, reset and failure. The steps build on one
// another: the artifacts checked midway exist because the job has files and has finished.
TEST(CubboServiceIntegration, JobsFromCreationToStatus) {
    auto service = userService();
    auto asset = service->CreateAsset(uniqueTitle("Shelf"));
    ASSERT_TRUE(asset);
    // A revision without files is enough to hang a job on.
    auto revision = service->AddAssetRevision(asset->GetId(), "base", {}, {});
    ASSERT_TRUE(revision) << revision.error().message();

    auto job = service->CreateJob("bake", revision->GetId());
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->GetName(), "bake");

    TempDir dir;
    const std::string log = "baked in 3 s\n";
    auto logReader = openReader(dir.Write("bake.log", log));
    auto withFiles =
        service->AddJobFiles(job->GetId(), {ContentReader{"logs/bake.log", "", logReader.get()}});
    ASSERT_TRUE(withFiles) << withFiles.error().message();
    ASSERT_EQ(withFiles->GetFiles().size(), 1u);
    EXPECT_EQ(withFiles->GetFiles()[0].GetSha256(), sha256Hex(log));

    // The flag selects the status: true gives FINISHED, and false, further down, gives FAILED with
    // the text as output.
    auto finished = service->SetJobStatus(job->GetId(), true, "");
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->GetStatus(), "FINISHED");
    EXPECT_EQ(finished->GetOutput(), "");

    auto fetched = service->FetchJob(job->GetId());
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(fetched->GetStatus(), "FINISHED");
    EXPECT_EQ(fetched->GetFiles().size(), 1u);

    // A finished job's files are the revision's artifacts.
    auto withArtifacts = service->FetchRevision(revision->GetId());
    ASSERT_TRUE(withArtifacts) << withArtifacts.error().message();
    ASSERT_EQ(withArtifacts->GetArtifacts().size(), 1u);
    EXPECT_EQ(withArtifacts->GetArtifacts()[0].GetPath(), "logs/bake.log");

    // The reset puts the finished job back to PENDING, and the call after it shows that a new
    // outcome can then be set.
    auto reset = service->ResetJob(job->GetId());
    ASSERT_TRUE(reset) << reset.error().message();
    EXPECT_EQ(reset->GetStatus(), "PENDING");

    auto failed = service->SetJobStatus(job->GetId(), false, "oven broke");
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_EQ(failed->GetStatus(), "FAILED");
    EXPECT_EQ(failed->GetOutput(), "oven broke");

    // A revision's identifier is known to the server but is of the wrong kind, which must read as
    // "not found" and not as some other record.
    auto notAJob = service->FetchJob(revision->GetId());
    ASSERT_FALSE(notAJob);
    EXPECT_EQ(notAJob.error().message(), "Job not found");
}

// Checks the client against data made by the seed tool instead of by the client's own calls.
TEST(CubboServiceIntegration, SeededAssetWithDependenciesAndArtifacts) {
    TempDir content;
    content.Write("wood.txt", "oak\n");
    const std::string dependency = uniqueTitle("Wood");
    // The dependency is seeded first because the chair refers to it by title; its returned
    // revision id is compared with the dependency's latest revision at the end.
    std::string dependencyRevision = server().Seed(dependency, content.path(), "wood");

    TempDir chair;
    chair.Write("chair.obj", "v 0 0 0\n");
    TempDir previews;
    std::string artifact = previews.Write("chair.png", "png bytes");
    const std::string title = uniqueTitle("Chair");
    // The artifact argument joins the path inside the asset and the local file with "=".
    std::string revisionId = server().Seed(title, chair.path(), "chair", {dependency},
                                           {"previews/chair.png=" + artifact});

    auto asset = userService()->FetchAssetByTitle(title);
    ASSERT_TRUE(asset) << asset.error().message();
    ASSERT_TRUE(asset->GetLatest());
    // A reference into asset, which therefore has to stay alive until the last check.
    const Revision& latest = *asset->GetLatest();
    EXPECT_EQ(latest.GetId(), revisionId);
    ASSERT_EQ(latest.GetFiles().size(), 1u);
    EXPECT_EQ(latest.GetFiles()[0].GetPath(), "/chair.obj");  // as the seed tool names it
    EXPECT_EQ(latest.GetFiles()[0].GetSha256(), sha256Hex("v 0 0 0\n"));
    EXPECT_FALSE(latest.GetFiles()[0].GetUrl().empty());
    ASSERT_EQ(latest.GetDependencies().size(), 1u);
    EXPECT_EQ(latest.GetDependencies()[0].GetTitle(), dependency);
    ASSERT_TRUE(latest.GetDependencies()[0].GetLatest());
    EXPECT_EQ(latest.GetDependencies()[0].GetLatest()->GetId(), dependencyRevision);
    ASSERT_EQ(latest.GetArtifacts().size(), 1u);
    EXPECT_EQ(latest.GetArtifacts()[0].GetPath(), "previews/chair.png");
    EXPECT_EQ(latest.GetArtifacts()[0].GetSha256(), sha256Hex("png bytes"));
    // Seeding with an artifact is expected to leave at least one job on the revision.
    EXPECT_FALSE(latest.GetJobs().empty());
}

// Queries and uploads word a refusal differently, so both are tried: the messages differ, but both
// errors must carry kUnauthorizedTag, which callers can test without reading the text.
TEST(CubboServiceIntegration, WithoutTokenTheServersRefusalIsTheStatusError) {
    auto service = NewCubboService(GraphQLOptions{server().url(), std::nullopt, nullptr});
    ASSERT_TRUE(service);
    auto assets = (*service)->ListAssets();
    ASSERT_FALSE(assets);
    EXPECT_THAT(assets.error().message(),
                ::testing::StartsWith("returned error 401 Unauthorized: unauthorized"));
    EXPECT_TRUE(assets.error().Is(kUnauthorizedTag));

    // The job id need not exist, since a 401 is expected whatever it names.
    auto upload = (*service)->AddJobFiles("job", {});
    ASSERT_FALSE(upload);
    EXPECT_THAT(upload.error().message(), ::testing::StartsWith("bad status: 401, unauthorized"));
    EXPECT_TRUE(upload.error().Is(kUnauthorizedTag));
}

// Borrows the client credentials and URLs of the user token, so that the authorisation code is the
// one part a test varies.
std::shared_ptr<cornice::idam::ServiceToken> serviceToken(const std::string& code) {
    auto user = userToken();
    auto token = std::make_shared<cornice::idam::ServiceToken>();
    token->ClientID = user.ClientID;
    token->ClientSecret = user.ClientSecret;
    token->TokenURL = user.TokenURL;
    token->AuthURL = user.AuthURL;
    token->PAC = cornice::idam::PermanentAuthorizationCode(code);
    return token;
}

// Two opposite cases prove the precedence. With a broken user token and a good code the call can
// succeed just through the service token; with a good user token and a wrong code it must fail, so
// there is no fallback to the user token.
TEST(CubboServiceIntegration, ServiceTokenWinsOverUserToken) {
    auto brokenUser = userToken();
    brokenUser.AccessToken = "not-a-valid-token";
    auto good =
        NewCubboService(GraphQLOptions{server().url(), brokenUser, serviceToken(kPermanentCode)});
    ASSERT_TRUE(good);
    auto assets = (*good)->ListAssets();
    EXPECT_TRUE(assets) << assets.error().message();

    auto badService =
        NewCubboService(GraphQLOptions{server().url(), userToken(), serviceToken("wrong-code")});
    ASSERT_TRUE(badService);
    EXPECT_FALSE((*badService)->ListAssets());
}

// The streaming check reads and resets the peak resident memory through Linux's /proc; Windows
// offers no way to reset a process's peak, so the test is not built there.
#ifndef _WIN32

// Peak resident memory of this process, in bytes (VmHWM), after resetting it.
void resetPeakMemory() {
    // Writing "5" to clear_refs makes Linux lower the recorded peak to the memory resident now.
    // The assertions return from this helper alone and do not stop the calling test, although they
    // mark it as failed.
    int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "5", 1), 1);
    ::close(fd);
}

long peakMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmHWM:    5120 kB" the 6 characters of the label are cut off, stol skips the blanks
        // and stops before "kB", and 5120 * 1024 gives 5242880 bytes.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    // Reached when the line is missing; the test's check that the peak is above 0 then fails
    // instead of passing with a tiny value.
    return -1;
}

// Uploads a file much larger than the permitted memory peak, so an implementation that collects
// the body before sending it would fail. The file is written and hashed in 1 MiB pieces, so that
// the test does not hold it in memory either.
TEST(CubboServiceIntegration, LargeUploadIsStreamed) {
    constexpr std::size_t kSize = 200u * 1024 * 1024;
    TempDir dir;
    const std::string path = dir.path() + "/big.bin";
    auto sha = cornice::platform::Sha256::New();
    ASSERT_TRUE(sha);
    {
        // The stream lives in its own block, so it is flushed and closed before the upload opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1024 * 1024, '\0');
        for (std::size_t written = 0, n = 0; written < kSize; written += chunk.size(), ++n) {
            // Every 4096 bytes get a mark made of the chunk number (0 to 199) and the block number
            // in the chunk (0 to 255), both of which fit in a byte. Chunk 3 at offset 8192 gets 3
            // and 2, so a lost, repeated or swapped block changes the hash.
            for (std::size_t i = 0; i < chunk.size(); i += 4096) {
                chunk[i] = static_cast<char>(n);
                chunk[i + 1] = static_cast<char>(i >> 12);
            }
            ASSERT_TRUE(sha->Update(chunk));
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    const std::string expectedSha = cornice::platform::HexDigest(*sha->Finish());

    auto service = userService();
    auto asset = service->CreateAsset(uniqueTitle("Big"));
    ASSERT_TRUE(asset) << asset.error().message();
    auto reader = openReader(path);

    // The reset comes right before the upload, so that earlier peaks do not count. Memory already
    // resident is still part of the figure.
    resetPeakMemory();
    auto revision = service->AddAssetRevision(asset->GetId(), "big",
                                              {ContentReader{"big.bin", "", reader.get()}}, {});
    // Read before the assertions, so that their own work is not measured.
    long peak = peakMemoryBytes();
    ASSERT_TRUE(revision) << revision.error().message();
    ASSERT_EQ(revision->GetFiles().size(), 1u);
    EXPECT_EQ(revision->GetFiles()[0].GetSha256(), expectedSha);
    EXPECT_GT(peak, 0);
    // The limit of 64 MiB leaves room for the process itself, yet is far below the 200 MiB that
    // buffering the file would take.
    EXPECT_LT(peak, 64L * 1024 * 1024) << "peak resident memory " << peak << " bytes";
    std::cout << "peak resident memory during a 200 MiB upload: " << peak / 1024 << " KiB\n";
}

#endif

}  // namespace
}  // namespace services::cubbo
