#pragma once

// The body of an upload, produced piece by piece while the HTTP client sends it: a state
// machine over the form's segments (part headers and small fields held as text, file contents
// read from their Readers chunk by chunk). Nothing but the current chunk is in memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cornice/contextfill/context.h"
#include "cornice/core/result.h"
#include "services/cubbo/graphql_client.h"

namespace services::cubbo {

// 30 bytes from the secure random source as 60 lowercase hexadecimal characters.
cornice::Result<std::string> RandomBoundary();

// `name` or `filename` as written inside a part header: backslash and double quote escaped,
// carriage return and line feed as %0D and %0A (so that a name never ends the header line).
std::string EscapeQuotes(const std::string& text);

// The "map" form field: {"file-0": ["<mapping 0>"],"file-1": ["<mapping 1>"]}, "{}" for none.
std::string FilesMap(const std::vector<std::string>& filesMapping);

class MultipartBody {
  public:
    // The form "operations" = operations, "map" = map, then one part "file-<i>" per file.
    // The files' Readers must outlive the body.
    MultipartBody(std::string boundary, const std::string& operations, const std::string& map,
                  const std::vector<ContentReader>& files, cornice::contextfill::Context ctx);
    // A Reader left mid-way (the exchange ended early) is moved back to where it stood.
    ~MultipartBody();
    MultipartBody(const MultipartBody&) = delete;
    MultipartBody& operator=(const MultipartBody&) = delete;

    // "multipart/form-data; boundary=<boundary>"
    std::string ContentType() const;

    // Fills up to `capacity` bytes of the body into `buffer`; 0 when the body is complete.
    // A failure (reading a file, moving its Reader back) is logged and aborts the exchange,
    // so that a truncated form is never sent as if it were whole.
    cornice::Result<std::size_t> Produce(char* buffer, std::size_t capacity);

  private:
    struct Segment {
        std::string text;          // sent as is, when reader is null
        Reader* reader = nullptr;  // a file's content
    };

    cornice::Result<void> finishFile(Reader* reader);

    std::string boundary_;
    std::vector<Segment> segments_;
    std::size_t current_ = 0;      // index of the segment being sent
    std::size_t textOffset_ = 0;   // bytes of the current text segment already sent
    std::int64_t fileCopied_ = 0;  // bytes of the current file already sent
    bool failed_ = false;
    cornice::contextfill::Context ctx_;
};

}  // namespace services::cubbo
