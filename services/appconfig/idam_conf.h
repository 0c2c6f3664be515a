#pragma once

// The daemon's built-in OAuth client of the identity service.
//
// The client identifier is a constant; the client secret and the identity service's address
// are settings of the deployment, never part of the source and never logged. They are read
// from the environment:
//   CUBBO_IDAM_URL             the identity service: a bare host means https://host; a base
//                              URL such as http://127.0.0.1:8080 serves development
//   CUBBO_IDAM_CLIENT_SECRET   the client secret issued with the client identifier
// or, for a variable that is not set, from the installation settings file "idam.conf" in the
// program's folder: lines "NAME=value" with the same names ("#" starts a comment line).
// The environment wins over the file.

#include <string>

#include "cornice/core/result.h"
#include "cornice/idam/authenticate.h"

namespace services::appconfig {

inline constexpr const char* kIdamClientID = "kkcdtlczt-ojhjrie-uczr-i3";
inline constexpr const char* kIdamURLSetting = "CUBBO_IDAM_URL";
inline constexpr const char* kIdamClientSecretSetting = "CUBBO_IDAM_CLIENT_SECRET";
inline constexpr const char* kIdamSettingsFileName = "idam.conf";

// Builds the client settings from the deployment's configuration as it is now: the environment,
// then the settings file beside the program. Fails, naming the setting (never its value), when
// the address or the secret is not configured, or when the settings file exists but cannot be
// read.
cornice::Result<cornice::idam::ClientConfig> newIdamConf();

// The same with the settings file at settingsFile (which need not exist).
cornice::Result<cornice::idam::ClientConfig> newIdamConfFrom(const std::string& settingsFile);

// The built-in client: built by newIdamConf on first use and kept for the life of the process.
const cornice::Result<cornice::idam::ClientConfig>& idamConf();

// The folder holding the running program, or an error when the system cannot tell.
cornice::Result<std::string> programDir();

}  // namespace services::appconfig
