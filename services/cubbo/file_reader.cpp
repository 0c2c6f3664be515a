/*
 * Reads an upload's content from a file on disk by passing each call to the platform's file
 * object. Open creates the reader only once the file has opened; otherwise the caller gets the
 * platform's error.
 */
#include "services/cubbo/reader.h"

namespace services::cubbo {

cornice::Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
    auto file = cornice::platform::File::OpenForReading(path);
    if (!file) return file.error();
    return std::unique_ptr<FileReader>(new FileReader(std::move(*file)));
}

cornice::Result<std::size_t> FileReader::Read(char* buffer, std::size_t capacity) {
    return file_.Read(buffer, capacity);
}

cornice::Result<std::int64_t> FileReader::Seek(std::int64_t offset, Whence whence) {
    using PlatformWhence = cornice::platform::File::Whence;
    // Any value other than Start and Current counts as End.
    PlatformWhence how = whence == Whence::Start     ? PlatformWhence::Start
                         : whence == Whence::Current ? PlatformWhence::Current
                                                     : PlatformWhence::End;
    return file_.Seek(offset, how);
}

}  // namespace services::cubbo
