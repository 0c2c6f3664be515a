#pragma once

// Identifiers as the Cubbo server issues them. The client never interprets their content.

#include <string>

namespace services::cubbo {

using AssetUUID = std::string;
using RevisionUUID = std::string;
using JobUUID = std::string;

// A job's status as the server names it; passed through, never compared.
using JobStatus = std::string;

}  // namespace services::cubbo
