#pragma once

// What went wrong with an asset, as its row in the window shows it: a short phrase that fits
// beside the name ("server unreachable", "sign-in needed") and the full error text, shown as
// the row's tooltip.

#include <string>

#include "cornice/core/result.h"

namespace cubbo_daemon {

struct AssetProblem {
    std::string Short;
    std::string Full;

    bool operator==(const AssetProblem&) const = default;
};

// Short phrases that name a cause the user can act on.
inline constexpr const char* kSignInNeeded = "sign-in needed";
inline constexpr const char* kServerUnreachable = "server unreachable";
inline constexpr const char* kServerNotAnswering = "server not answering";

// The problem of a failed server operation (a check or an update): the cause's phrase when
// the error names one the user can act on, `otherwise` when it does not.
AssetProblem DescribeServerProblem(const cornice::Error& error, const std::string& otherwise);

// The problem of a folder that could not be opened as a working copy.
AssetProblem DescribeOpenProblem(const cornice::Error& error);

}  // namespace cubbo_daemon
