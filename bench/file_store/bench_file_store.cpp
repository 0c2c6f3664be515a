// Benchmark program of the file store; the script `run` beside it times it against openssl
// and curl on the same files.
//
//   bench_file_store hash FILE            getFileHash, prints the digest
//   bench_file_store download URL DEST SHA256
//                                         downloadFile (verified against SHA256), prints the
//                                         bytes stored
//   bench_file_store serve FILE           serves FILE at http://127.0.0.1:PORT/file, prints PORT,
//                                         runs until standard input closes
//
// hash and download also print their own peak resident memory ("peak_rss_kib N") on
// standard error.

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cornice/core/http_client.h"
#include "services/repository/file_utils.h"

namespace repository = services::repository;

namespace {

void PrintPeakRss() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cerr << "peak_rss_kib " << usage.ru_maxrss << "\n";
}

int Hash(const std::string& file) {
    cornice::Result<repository::FileSha256> sha = repository::getFileHash(file);
    if (!sha) {
        std::cerr << sha.error().message() << "\n";
        return 1;
    }
    std::cout << *sha << "\n";
    PrintPeakRss();
    return 0;
}

int Download(const std::string& url, const std::string& dest, const std::string& sha256) {
    auto client = cornice::http::NewCurlHttpClient();
    cornice::Result<void> r = repository::downloadFile(*client, dest, url, sha256);
    if (!r) {
        std::cerr << r.error().message() << "\n";
        return 1;
    }
    struct stat st {};
    ::stat(dest.c_str(), &st);
    std::cout << st.st_size << "\n";
    PrintPeakRss();
    return 0;
}

// Streams the file from disk in pieces: the server's memory stays flat too.
int Serve(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::cerr << "cannot open " << file << "\n";
        return 1;
    }
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), "application/octet-stream",
            [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> buf(std::min<std::size_t>(length, 256 * 1024));
                ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
                if (n <= 0) return false;
                return sink.write(buf.data(), static_cast<std::size_t>(n));
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    std::cout << port << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    server.stop();
    listener.join();
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "hash") return Hash(args[1]);
    if (args.size() == 4 && args[0] == "download") return Download(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "serve") return Serve(args[1]);
    std::cerr << "usage: bench_file_store hash FILE | download URL DEST SHA256 | serve FILE\n";
    return 2;
}
