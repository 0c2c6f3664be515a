#pragma once

// Text the tool did not write itself (what a server sent, a working copy's record) as it may
// reach a terminal: control characters, invisible characters and bytes that are not UTF-8 are
// shown as \xNN, one per byte, so such text can neither send escape sequences to the terminal
// (window title, clearing the screen, colours) nor move the cursor or fake lines of output.

#include <string>
#include <string_view>

namespace cubbo_cli {

enum class LineFeeds {
    kEscape,  // one line, for a field of a listing: line feeds and tabs are escaped too
    kKeep,    // a message of several lines (an error): line feeds stay
};

std::string TerminalSafe(std::string_view text, LineFeeds lineFeeds = LineFeeds::kEscape);

}  // namespace cubbo_cli
