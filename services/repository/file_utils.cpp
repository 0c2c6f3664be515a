#include "services/repository/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cornice/core/quoting.h"
#include "cornice/platform/utf8_path.h"
#include "services/repository/content_download.h"
#include "services/repository/folders.h"
#include "services/repository/paths.h"
#include "services/repository/readable_file.h"
#include "services/repository/sha256_stream.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// Copies the rest of src into dst with read and write, hashing what passes when sha is given.
Result<void> CopyByReading(int src, const std::string& srcPath, TempFile& dst, std::uint64_t& done,
                           ProgressCounter* progress, Sha256Stream* sha) {
    std::vector<char> buf(kBufferSize);
    for (;;) {
        ssize_t n = ::read(src, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("read", srcPath, errno);
        }
        if (n == 0) return cornice::Ok();
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        if (Result<void> w = dst.Write(chunk); !w) return w;
        if (sha) sha->Update(chunk);
        done += chunk.size();
        if (progress) {
            if (Result<void> r = progress->AddBytes(chunk.size()); !r) return r;
        }
    }
}

// Copies with copy_file_range: the kernel moves the data without passing it through this
// process (and shares blocks on file systems that can). Returns false in `handled` when the
// kernel cannot do it for these files (or the system has no such call), with nothing copied.
Result<void> CopyInKernel(const ReadableFile& src, const std::string& srcPath, TempFile& dst,
                          std::uint64_t& done, ProgressCounter* progress, bool& handled) {
#ifndef __linux__
    (void)src, (void)srcPath, (void)dst, (void)done, (void)progress;
    handled = false;
    return cornice::Ok();
#else
    handled = true;
    for (;;) {
        ssize_t n = ::copy_file_range(src.fd(), nullptr, dst.fd(), nullptr, 8 * 1024 * 1024, 0);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (done == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL ||
                              err == EOPNOTSUPP || err == EBADF || err == EPERM)) {
                handled = false;
                return cornice::Ok();
            }
            return ErrnoError("copy " + srcPath + " to", dst.path(), err);
        }
        if (n == 0) {
            // Some pseudo-file systems report files of no length through this call while
            // read() gives their content: only trust the end when the size agrees.
            if (done == 0 && src.size() > 0) handled = false;
            return cornice::Ok();
        }
        done += static_cast<std::uint64_t>(n);
        if (progress) {
            if (Result<void> r = progress->AddBytes(static_cast<std::uint64_t>(n)); !r) return r;
        }
        // What the file held when it was opened is copied; asking again only to meet its end
        // would cost a system call per file.
        if (done >= src.size()) return cornice::Ok();
    }
#endif
}

}  // namespace

Result<void> CheckContent(Sha256Stream& sha, std::string_view expected, std::uint64_t bytes) {
    Result<std::string> got = sha.HexDigest();
    if (!got) return got.error();
    if (SameSha256(*got, expected)) return cornice::Ok();
    return Error("content does not match its SHA-256 " + cornice::Quoted(expected) + " (got " +
                     *got + " from " + std::to_string(bytes) + " bytes)",
                 kErrContentMismatch);
}

Result<void> downloadFile(cornice::http::HttpClient& client, FilePlace dst, const std::string& url,
                          std::string_view expectedSha256, ProgressCounter* progress,
                          bool replacesNothing, std::optional<FilePlace> alsoInto) {
    Result<std::unique_ptr<ContentDownload>> download = ContentDownload::Prepare(
        std::move(dst), expectedSha256, progress, replacesNothing, std::move(alsoInto));
    if (!download) return download.error();
    return (*download)->Finish(client.Do((*download)->MakeRequest(url)));
}

Result<void> downloadFile(cornice::http::HttpClient& client, const std::string& filePath,
                          const std::string& url, std::string_view expectedSha256,
                          ProgressCounter* progress) {
    if (Result<void> r = makeDirs(DirName(filePath)); !r) return r;
    Result<FilePlace> place = PlaceAt(filePath);
    if (!place) return place.error();
    return downloadFile(client, std::move(*place), url, expectedSha256, progress);
}

Result<void> downloadFile(const std::string& filePath, const std::string& url,
                          std::string_view expectedSha256) {
    std::shared_ptr<cornice::http::HttpClient> client = cornice::http::NewCurlHttpClient();
    return downloadFile(*client, filePath, url, expectedSha256);
}

Result<void> copyFileContent(FilePlace dstPlace, const std::string& srcPath,
                             const CopyOptions& options) {
    // The source is opened first, so that a source that cannot be read leaves the
    // destination as it was.
    Result<ReadableFile> src = ReadableFile::Open(srcPath);
    if (!src) return src.error();
    Result<TempFile> dst = options.replacesNothing ? TempFile::CreateForMissing(std::move(dstPlace))
                                                   : TempFile::CreateFor(std::move(dstPlace));
    if (!dst) return dst.error();
#ifndef _WIN32  // Windows files have no permission bits
    if (options.sourceMode) dst->SetMode(src->stamp().mode & 07777);
#endif

    std::uint64_t done = 0;
    bool inKernel = false;
    if (!options.expectedSha256) {
        Result<void> r = CopyInKernel(*src, srcPath, *dst, done, options.progress, inKernel);
        if (!r) return r;
    }
    if (!inKernel) {
        std::optional<Sha256Stream> sha;
        if (options.expectedSha256) sha.emplace();
        Result<void> r =
            CopyByReading(src->fd(), srcPath, *dst, done, options.progress, sha ? &*sha : nullptr);
        if (!r) return r;
        if (sha) {
            if (Result<void> c = CheckContent(*sha, *options.expectedSha256, done); !c) {
                return Error(srcPath + " changed while it was copied: " + c.error().message(),
                             kErrChangedWhileCopied);
            }
        }
    }
    return dst->Commit(/*syncToDisk=*/false);
}

Result<void> copyFileContent(const std::string& dstPath, const std::string& srcPath,
                             const CopyOptions& options) {
    // A source that cannot be opened must leave everything as it was, folders included.
    if (Result<ReadableFile> src = ReadableFile::Open(srcPath); !src) return src.error();
    if (Result<void> r = makeDirs(DirName(dstPath)); !r) return r;
    Result<FilePlace> place = PlaceAt(dstPath);
    if (!place) return place.error();
    return copyFileContent(std::move(*place), srcPath, options);
}

bool regularFileExists(const std::string& filePath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(cornice::platform::PathFromUTF8(filePath), ec);
}

Result<FileSha256> getFileHash(const std::string& name) {
    Result<ReadableFile> file = ReadableFile::Open(name);
    if (!file) return file.error();
    return hashFile(*file, name);
}

Result<FileSha256> hashFile(const ReadableFile& file, const std::string& name) {
#ifdef __linux__
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Sha256Stream sha;
    // One buffer per thread: a buffer this large is mapped and unmapped on every allocation,
    // which would cost small files more than reading them.
    thread_local std::vector<char> buf(kBufferSize);
    for (;;) {
        ssize_t n = ::read(file.fd(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("read", name, errno);
        }
        if (n == 0) break;
        sha.Update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return sha.HexDigest();
}

}  // namespace services::repository
