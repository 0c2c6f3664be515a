#include "services/repository/content_download.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "services/repository/file_utils.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// Small pieces of a body are gathered up to this size before they are written.
constexpr std::size_t kGatherBytes = 256 * 1024;
// A piece at least this large is written without being gathered first.
constexpr std::size_t kWriteAsItIsBytes = 64 * 1024;

// Gather buffers of finished downloads, kept for the next ones of the same thread: a fresh
// buffer of that size per file would cost a page fault for each of its pages.
constexpr std::size_t kSpareBuffers = 16;
thread_local std::vector<std::string> spareBuffers;

std::string TakeBuffer() {
    if (spareBuffers.empty()) return {};
    std::string buffer = std::move(spareBuffers.back());
    spareBuffers.pop_back();
    buffer.clear();
    return buffer;
}

void GiveBack(std::string buffer) {
    if (buffer.capacity() > 0 && spareBuffers.size() < kSpareBuffers) {
        spareBuffers.push_back(std::move(buffer));
    }
}

}  // namespace

Result<std::unique_ptr<ContentDownload>> ContentDownload::Prepare(
    FilePlace dst, std::string_view expectedSha256, ProgressCounter* progress,
    bool replacesNothing, std::optional<FilePlace> alsoInto) {
    Result<TempFile> tmp = replacesNothing ? TempFile::CreateForMissing(std::move(dst))
                                           : TempFile::CreateFor(std::move(dst));
    if (!tmp) return tmp.error();
    std::optional<TempFile> copy;
    if (alsoInto) {
        Result<TempFile> created = TempFile::CreateForMissing(std::move(*alsoInto));
        if (!created) return created.error();
        copy.emplace(std::move(*created));
    }
    return std::unique_ptr<ContentDownload>(
        new ContentDownload(std::move(*tmp), std::move(copy), expectedSha256, progress));
}

ContentDownload::ContentDownload(TempFile tmp, std::optional<TempFile> copy,
                                 std::string_view expectedSha256, ProgressCounter* progress)
    : tmp_(std::move(tmp)),
      copy_(std::move(copy)),
      expectedSha256_(expectedSha256),
      progress_(progress),
      pending_(TakeBuffer()) {}

ContentDownload::~ContentDownload() {
    GiveBack(std::move(pending_));
}

cornice::http::Request ContentDownload::MakeRequest(const std::string& url) {
    cornice::http::Request request;
    request.method = "GET";
    request.url = url;
    request.followRedirects = true;
    request.streamIf = [this](const cornice::http::Response& head) {
        if (head.status != 200) {
            badStatus_ = head.statusText;
        } else if (std::optional<std::uint64_t> length = cornice::http::ContentLengthOf(head)) {
            pending_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kGatherBytes)));
        }
        return true;  // every body is streamed: an error page is never held in memory
    };
    request.sink = [this](std::string_view chunk) { return Receive(chunk); };
    // The caller may cancel while the server sends nothing at all.
    if (progress_ != nullptr) {
        request.poll = [progress = progress_,
                        lastPoll = std::chrono::steady_clock::now()]() mutable -> Result<void> {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPoll < std::chrono::milliseconds(100)) return cornice::Ok();
            lastPoll = now;
            return progress->Poll();
        };
    }
    return request;
}

Result<void> ContentDownload::Receive(std::string_view chunk) {
    if (badStatus_) return Error("bad status: " + *badStatus_, kErrBadStatus);  // stop reading
    if (pending_.size() + chunk.size() > kGatherBytes) {
        if (Result<void> w = Flush(); !w) return w;
    }
    // A large piece is written as it is: copying it first would cost more than the write saved.
    if (pending_.empty() && chunk.size() >= kWriteAsItIsBytes) {
        if (Result<void> w = Write(chunk); !w) return w;
    } else {
        pending_.append(chunk);
    }
    sha_.Update(chunk);
    received_ += chunk.size();
    if (progress_ != nullptr) return progress_->AddBytes(chunk.size());
    return cornice::Ok();
}

Result<void> ContentDownload::Write(std::string_view data) {
    if (Result<void> w = tmp_.Write(data); !w) return w;
    if (copy_) return copy_->Write(data);
    return cornice::Ok();
}

Result<void> ContentDownload::Flush() {
    Result<void> w = Write(pending_);
    pending_.clear();
    return w;
}

Result<void> ContentDownload::Finish(Result<cornice::http::Response> response) {
    if (badStatus_) return Error("bad status: " + *badStatus_, kErrBadStatus);
    if (!response) return response.error();
    if (response->status != 200) {
        return Error("bad status: " + response->statusText, kErrBadStatus);
    }
    // A body cut short on a connection that announced no length ends like a complete one: only
    // its digest tells.
    if (Result<void> checked = CheckContent(sha_, expectedSha256_, received_); !checked) {
        return checked;
    }
    if (Result<void> w = Flush(); !w) return w;
    if (Result<void> stored = tmp_.Commit(/*syncToDisk=*/false); !stored) return stored;
    if (copy_) return copy_->Commit(/*syncToDisk=*/false);
    return cornice::Ok();
}

}  // namespace services::repository
