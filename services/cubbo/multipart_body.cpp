/*
 * Streams a multipart/form-data upload without building it whole. The constructor lays the form
 * out as an ordered list of segments, part headers and small fields as text and file contents as
 * borrowed Readers. Produce then walks that list, keeping its place in current_, textOffset_ and
 * fileCopied_ between calls. A file that reaches its end goes through finishFile, which moves its
 * Reader back; the destructor does the same for one left half read. The object serves a single
 * pass, since nothing rewinds current_.
 */
#include "services/cubbo/multipart_body.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cornice/core/hex.h"
#include "cornice/log/logger.h"
#include "cornice/platform/secure_random.h"

namespace services::cubbo {

cornice::Result<std::string> RandomBoundary() {
    unsigned char bytes[30];
    if (!cornice::platform::FillRandom(bytes, sizeof bytes)) {
        return cornice::Error("cannot read the secure random source");
    }
    return cornice::HexLower(bytes, sizeof bytes);
}

std::string EscapeQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A line break would end the header line and let the name write headers of its own;
        // browsers write them percent-encoded in these fields, and so do we.
        if (c == '\r') {
            out += "%0D";
            continue;
        }
        if (c == '\n') {
            out += "%0A";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The keys must match the part names the constructor writes, "file-0" and on. Paths go in
// unescaped, so callers must pass ones without quotes or backslashes, such as
// variables.files.0.file.
std::string FilesMap(const std::vector<std::string>& filesMapping) {
    std::string map = "{";
    for (std::size_t i = 0; i < filesMapping.size(); ++i) {
        if (i > 0) map += ",";
        map += "\"file-" + std::to_string(i) + "\": [\"" + filesMapping[i] + "\"]";
    }
    return map + "}";
}

MultipartBody::MultipartBody(std::string boundary, const std::string& operations,
                             const std::string& map, const std::vector<ContentReader>& files,
                             cornice::contextfill::Context ctx)
    : boundary_(std::move(boundary)), ctx_(std::move(ctx)) {
    // Every part but the first opens with CR LF before its boundary line; the closing boundary
    // ends the body.
    auto field = [&](const std::string& name, bool first) {
        return std::string(first ? "" : "\r\n") + "--" + boundary_ +
               "\r\nContent-Disposition: form-data; name=\"" + EscapeQuotes(name) + "\"\r\n\r\n";
    };
    segments_.push_back({field("operations", true) + operations});
    segments_.push_back({field("map", false) + map});
    for (std::size_t i = 0; i < files.size(); ++i) {
        segments_.push_back({"\r\n--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
                             EscapeQuotes("file-" + std::to_string(i)) + "\"; filename=\"" +
                             EscapeQuotes(files[i].Filepath) +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n"});
        // A null Reader makes this an empty text segment, which Produce steps over.
        segments_.push_back({"", files[i].Reader});
    }
    segments_.push_back({"\r\n--" + boundary_ + "--\r\n"});
}

MultipartBody::~MultipartBody() {
    if (current_ < segments_.size() && segments_[current_].reader != nullptr && fileCopied_ > 0) {
        (void)segments_[current_].reader->Seek(-fileCopied_, Reader::Whence::Current);
    }
}

std::string MultipartBody::ContentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

cornice::Result<void> MultipartBody::finishFile(Reader* reader) {
    // Stand the Reader back where it stood before the upload.
    auto moved = reader->Seek(-fileCopied_, Reader::Whence::Current);
    // Cleared before the check, so that even after a failed seek the next file and the destructor
    // do not see this file's count.
    fileCopied_ = 0;
    if (!moved) {
        std::printf("upload error (seek):  %s\n", moved.error().message().c_str());
        std::fflush(stdout);
        return moved.error();
    }
    return cornice::Ok();
}

cornice::Result<std::size_t> MultipartBody::Produce(char* buffer, std::size_t capacity) {
    if (failed_) return cornice::Error("upload body failed before");
    std::size_t filled = 0;
    while (filled < capacity && current_ < segments_.size()) {
        Segment& segment = segments_[current_];
        if (segment.reader == nullptr) {
            // With capacity 100, 90 bytes filled and a 40-byte text, n is 10; the next call sends
            // the other 30 from textOffset_.
            std::size_t n = std::min(capacity - filled, segment.text.size() - textOffset_);
            std::memcpy(buffer + filled, segment.text.data() + textOffset_, n);
            filled += n;
            textOffset_ += n;
            if (textOffset_ == segment.text.size()) {
                ++current_;
                textOffset_ = 0;
            }
            continue;
        }
        auto n = segment.reader->Read(buffer + filled, capacity - filled);
        if (!n) {
            // current_ stays on this file, so the destructor can still move its Reader back.
            failed_ = true;
            cornice::log::Error(ctx_, "upload error", {cornice::log::Err(n.error())});
            return n.error();
        }
        // The loop condition leaves room in the buffer, so zero bytes means the end of the file.
        if (*n == 0) {
            Reader* reader = segment.reader;
            ++current_;
            if (auto r = finishFile(reader); !r) {
                failed_ = true;
                return r.error();
            }
            continue;
        }
        filled += *n;
        fileCopied_ += static_cast<std::int64_t>(*n);
    }
    return filled;
}

}  // namespace services::cubbo
