// Upload throughput of the GraphQL transport's multipart uploads against `curl -F`, both sending
// the same form (operations, map, one file) to the same loopback streaming sink in one run.
//
//   graphql_upload_bench [--size-mib N] [--rounds R]
//
// Writes an N MiB file (default 1024) to a temporary folder, then alternates R rounds (default
// 3) of our upload and curl's, and prints each time, the best throughput of each and their
// ratio (goal: at least 0.9 of curl's).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "services/cubbo/documents.h"
#include "services/cubbo/multipart_body.h"
#include "services/cubbo/operations.h"
#include "upload_sink.h"

// Handed to posix_spawnp so that curl runs with this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

namespace cubbo = services::cubbo;
using Clock = std::chrono::steady_clock;

// Writes whole 1 MiB chunks, so a size that is not a multiple of 1 MiB would be rounded up; main
// passes only whole MiB. A short write counts as a failure, like an error.
bool writeTestFile(const std::string& path, std::uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t written = 0, n = 0; written < bytes; written += chunk.size(), ++n) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            // The chunk number fills the upper 32 bits and the offset in the chunk the lower ones,
            // so no 8-byte word repeats within a file of fewer than 2^32 chunks. The fixed XOR
            // changes the bit pattern but keeps the words distinct.
            std::uint64_t word = (n << 32) ^ i ^ 0x9e3779b97f4a7c15ULL;
            std::memcpy(chunk.data() + i, &word, 8);
        }
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            ::close(fd);
            return false;
        }
    }
    // A write error may be reported only at close, so its result decides too.
    return ::close(fd) == 0;
}

// Seconds for our transport to upload the file, or a negative value on failure.
double uploadWithTransport(cubbo::GraphQLCLient& client, const std::string& path) {
    // Opened before the clock starts, so opening the file is not part of our time.
    auto reader = cubbo::FileReader::Open(path);
    if (!reader) {
        std::fprintf(stderr, "%s\n", reader.error().message().c_str());
        return -1;
    }
    auto start = Clock::now();
    // The upload gets a plain pointer; reader keeps ownership and has to live until the call
    // returns.
    auto job = cubbo::addJobFiles(cubbo::Context::Background(), client, "job-1",
                                  {cubbo::ContentReader{"big.bin", "", reader->get()}});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!job) {
        std::fprintf(stderr, "upload failed: %s\n", job.error().message().c_str());
        return -1;
    }
    return seconds;
}

// Seconds for curl -F to upload the same form, or a negative value on failure.
double uploadWithCurl(const std::string& url, const std::string& operations,
                      const std::string& path) {
    // --form-string takes its value literally, whereas -F with "@" attaches the file's contents.
    // The field names and the map entry have to match the form our transport sends, or the two
    // uploads would no longer be comparable.
    std::vector<std::string> args = {"curl",
                                     "-sS",
                                     "-o",
                                     "/dev/null",
                                     "--form-string",
                                     "operations=" + operations,
                                     "--form-string",
                                     "map=" + cubbo::FilesMap({"variables.files.0.file"}),
                                     "-F",
                                     "file-0=@" + path + ";type=application/octet-stream",
                                     url};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started before the spawn and read after the wait, so curl's time includes starting and
    // ending its process.
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("curl");
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The exit code means something only if curl ended by itself; death by a signal is a failure
    // as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = 1024;
    int rounds = 3;
    // Options are read in pairs, and the bound ensures that argv[i + 1] exists. A last option
    // without a value, or an unknown pair, is passed over.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMiB = std::stoull(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::stoi(argv[i + 1]);
    }
    const std::uint64_t bytes = sizeMiB << 20;

    std::string dir =
        (std::filesystem::temp_directory_path() / "graphql-upload-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside dir itself, so paths below the folder can be built
    // only after this call.
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/big.bin";
    std::printf("writing a %llu MiB test file\n", static_cast<unsigned long long>(sizeMiB));
    if (!writeTestFile(path, bytes)) {
        std::perror("write");
        std::filesystem::remove_all(dir);
        return 1;
    }

    UploadSink sink;
    auto client = cubbo::newGraphQLCLient(cubbo::graphQLOptions{sink.Url(), nullptr});
    // Built once outside the timed part, with the same job id and file name that
    // uploadWithTransport uses.
    const std::string operations = cubbo::EncodeRequest(cubbo::GraphQLRequest{
        cubbo::documents::jobAddFiles,
        cubbo::jobAddFilesInput{"job-1", {cubbo::FileRef{"", "big.bin"}}}.ToJSON(), "jobAddFiles"});

    // Larger than any real time, so the first round replaces both.
    double bestOurs = 1e30, bestCurl = 1e30;
    bool failed = false;
    for (int round = 1; round <= rounds && !failed; ++round) {
        double ours = uploadWithTransport(*client, path);
        // The sink keeps only the latest count, so it has to be read before curl's upload
        // overwrites it.
        std::uint64_t oursBody = sink.LastBodyBytes();
        double curl = uploadWithCurl(sink.Url(), operations, path);
        std::uint64_t curlBody = sink.LastBodyBytes();
        // Checked before the minimum is taken; otherwise the negative failure value would become
        // the best time.
        if (ours < 0 || curl < 0) {
            failed = true;
            break;
        }
        bestOurs = std::min(bestOurs, ours);
        bestCurl = std::min(bestCurl, curl);
        std::printf("round %d: ours %.3f s (%llu body bytes), curl -F %.3f s (%llu body bytes)\n",
                    round, ours, static_cast<unsigned long long>(oursBody), curl,
                    static_cast<unsigned long long>(curlBody));
    }
    // Removed before the failure check, so the large file goes away on either outcome.
    std::filesystem::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "an upload failed\n");
        return 1;
    }
    const double mib = static_cast<double>(sizeMiB);
    // The size cancels out of the two throughputs, which leaves the times inverted: 2.0 s for ours
    // and 1.9 s for curl give 0.95, which meets the goal.
    const double ratio = bestCurl / bestOurs;
    std::printf("best: ours %.1f MiB/s, curl -F %.1f MiB/s, ratio %.3f (goal >= 0.9: %s)\n",
                mib / bestOurs, mib / bestCurl, ratio, ratio >= 0.9 ? "met" : "not met");
    return 0;
}
