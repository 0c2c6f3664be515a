#pragma once

// The token file "token" in the configuration folder: the JSON form of one token record,
// readable and writable by its owner alone.

#include <string_view>

#include "cornice/core/result.h"
#include "cornice/idam/token.h"

namespace services::appconfig {

// The tag of the error "no token found, you need to login first".
inline constexpr std::string_view kNoTokenTag = "appconfig.no_token";

// Reads and decodes the token file. No file: "no token found, you need to login first"
// (tagged kNoTokenTag); other read errors are passed up unchanged; a file that does not decode
// fails with "the sign-in record <path> is damaged (<the decoder's error>): sign in again to
// replace it", which wraps the decoder's error.
// Creates the configuration folder on the way, even when no token exists yet.
cornice::Result<cornice::idam::Token> ReadTokenFromConfig();

// Encodes the token and writes the file for its owner alone (permission bits 0600; on Windows
// an access list that grants the current user only): the content goes to a new
// file beside it, which is then renamed over the old one, so that the file is never readable
// by others and a reader sees either the old or the new record, never a part of one. A failed
// write leaves the previous file as it was.
cornice::Result<void> WriteTokenToConfig(const cornice::idam::Token& token);

}  // namespace services::appconfig
