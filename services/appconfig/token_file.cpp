/*
 * Loads and saves the sign-in record as JSON. Both directions get the path from ConfigFilePath and
 * stop with its error if that fails. A read passes the whole file's bytes to the decoder, while a
 * write encodes first and then replaces the file in one step.
 */
#include "services/appconfig/token_file.h"

#include <string>

#include "cornice/platform/file.h"
#include "cornice/platform/owner_only_file.h"
#include "cornice/platform/system_error.h"
#include "services/appconfig/config_folder.h"

namespace services::appconfig {

namespace {

constexpr std::string_view kTokenFileName = "token";

cornice::Result<std::string> ReadWholeFile(const std::string& path) {
    auto file = cornice::platform::File::OpenForReading(path);
    if (!file) {
        // Only a missing file means "not signed in"; other open errors keep their own text and
        // tag.
        if (file.error().Is(cornice::platform::kNotFoundTag)) {
            return cornice::Error("no token found, you need to login first", kNoTokenTag);
        }
        return file.error();
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        auto n = file->Read(buffer, sizeof buffer);
        if (!n) return n.error();
        // Zero bytes marks the end. A 5000-byte file may arrive as 4096, 904 and 0, and an empty
        // file gives an empty string, which the decoder then rejects.
        if (*n == 0) break;
        content.append(buffer, *n);
    }
    return content;
}

}  // namespace

cornice::Result<cornice::idam::Token> ReadTokenFromConfig() {
    auto path = ConfigFilePath(kTokenFileName);
    if (!path) return path.error();
    auto content = ReadWholeFile(*path);
    if (!content) return content.error();
    auto token = cornice::idam::DecodeTokenJSON(*content);
    if (!token) {
        // The decoder alone names neither the file nor what to do about it.
        return cornice::Error::WrapWithText("the sign-in record " + *path + " is damaged (" +
                                                token.error().message() +
                                                "): sign in again to replace it",
                                            token.error());
    }
    return token;
}

cornice::Result<void> WriteTokenToConfig(const cornice::idam::Token& token) {
    // Encoding comes first so that a token with no JSON form fails before the stored file is
    // touched.
    auto json = cornice::idam::EncodeTokenJSON(token);
    if (!json) return json.error();
    auto path = ConfigFilePath(kTokenFileName);
    if (!path) return path.error();
    return cornice::platform::ReplaceWithOwnerOnlyFile(*path, *json);
}

}  // namespace services::appconfig
