#include "services/repository/file_utils.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "services/repository/folders.h"
#include "services/repository/paths.h"
#include "services/repository/readable_file.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// Copies the rest of src into dst with read and write.
Result<void> CopyByReading(int src, const std::string& srcPath, TempFile& dst, std::uint64_t& done,
                           ProgressCounter* progress) {
    std::vector<char> buf(kBufferSize);
    for (;;) {
        ssize_t n = ::read(src, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("read", srcPath, errno);
        }
        if (n == 0) return cornice::Ok();
        if (Result<void> w = dst.Write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            !w) {
            return w;
        }
        done += static_cast<std::uint64_t>(n);
        if (progress) {
            if (Result<void> r = progress->AddBytes(static_cast<std::uint64_t>(n)); !r) return r;
        }
    }
}

}  // namespace

Result<void> downloadFile(cornice::http::HttpClient& client, const std::string& filePath,
                          const std::string& url, ProgressCounter* progress) {
    if (Result<void> r = makeDirs(DirName(filePath)); !r) return r;
    Result<TempFile> tmp = TempFile::CreateFor(filePath);
    if (!tmp) return tmp.error();

    // A plain GET: file URLs handed out by the server are fetched as they are, without
    // credentials or extra headers.
    cornice::http::Request request;
    request.method = "GET";
    request.url = url;
    request.followRedirects = true;

    std::optional<std::string> badStatus;  // status text of a final answer other than 200
    request.streamIf = [&](const cornice::http::Response& head) {
        if (head.status != 200) badStatus = head.statusText;
        return true;  // every body is streamed: an error page is never held in memory
    };
    request.sink = [&](std::string_view chunk) -> Result<void> {
        if (badStatus) return Error("bad status: " + *badStatus, kErrBadStatus);  // stop reading
        if (Result<void> w = tmp->Write(chunk); !w) return w;
        if (progress) return progress->AddBytes(chunk.size());
        return cornice::Ok();
    };

    Result<cornice::http::Response> response = client.Do(request);
    if (badStatus) return Error("bad status: " + *badStatus, kErrBadStatus);
    if (!response) return response.error();
    if (response->status != 200) {
        return Error("bad status: " + response->statusText, kErrBadStatus);
    }
    return tmp->Commit(/*syncToDisk=*/false);
}

Result<void> downloadFile(const std::string& filePath, const std::string& url) {
    std::shared_ptr<cornice::http::HttpClient> client = cornice::http::NewCurlHttpClient();
    return downloadFile(*client, filePath, url);
}

Result<void> copyFileContent(const std::string& dstPath, const std::string& srcPath,
                             ProgressCounter* progress) {
    // The source is opened first, so that a source that cannot be read leaves the
    // destination as it was.
    Result<ReadableFile> src = ReadableFile::Open(srcPath);
    if (!src) return src.error();
    const std::uint64_t total = src->size();

    if (Result<void> r = makeDirs(DirName(dstPath)); !r) return r;
    Result<TempFile> dst = TempFile::CreateFor(dstPath);
    if (!dst) return dst.error();

    // The kernel copies between the two files without passing the data through this process
    // (and shares blocks on file systems that can); where it cannot, read and write.
    std::uint64_t done = 0;
    for (;;) {
        ssize_t n = ::copy_file_range(src->fd(), nullptr, dst->fd(), nullptr, 8 * 1024 * 1024, 0);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
                err == EBADF || err == EPERM) {
                Result<void> r = CopyByReading(src->fd(), srcPath, *dst, done, progress);
                if (!r) return r;
                break;
            }
            return ErrnoError("copy " + srcPath + " to", dst->path(), err);
        }
        if (n == 0) {
            // Some pseudo-file systems report files of no length through this call while
            // read() gives their content: only trust the end when the size agrees.
            if (done == 0 && total > 0) {
                Result<void> r = CopyByReading(src->fd(), srcPath, *dst, done, progress);
                if (!r) return r;
            }
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (progress) {
            if (Result<void> r = progress->AddBytes(static_cast<std::uint64_t>(n)); !r) return r;
        }
    }
    return dst->Commit(/*syncToDisk=*/false);
}

bool regularFileExists(const std::string& filePath) {
    struct stat st {};
    return ::stat(filePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<FileSha256> getFileHash(const std::string& name) {
    Result<ReadableFile> file = ReadableFile::Open(name);
    if (!file) return file.error();
    ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return Error("sha256: cannot start a digest");
    }
    std::vector<char> buf(kBufferSize);
    for (;;) {
        ssize_t n = ::read(file->fd(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("read", name, errno);
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return Error("sha256: cannot finish the digest");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    FileSha256 hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace services::repository
