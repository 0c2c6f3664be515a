/*
 * Turns an error into the text a user sees and the status the process exits with. Fail first sets
 * a cancelled transfer apart; for other errors it prints what failureText composes from the error
 * and the advice found for its tag. The advice is a chain of tests in which the first match
 * decides, and an error that matches none is printed with its own message and no hint. A new cause
 * therefore needs only another test in that chain.
 */
#include "cmds/cubbo/failure.h"

#include <iostream>

#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/terminal_text.h"
#include "cmds/cubbo/working_copy.h"
#include "cornice/core/http_client.h"
#include "cornice/idam/oauth2.h"
#include "cornice/platform/system_error.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/cubbo_service.h"
#include "services/cubbo/graphql_client.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/file_utils.h"
#include "services/repository/metadata_file.h"
#include "services/repository/restore.h"
#include "services/repository/transfer_progress.h"
#include "services/repository/working_copy_lock.h"

namespace cubbo_cli {

namespace {

// The two parts are independent: an empty message keeps the error's own text, an empty hint prints
// no hint line, and with both empty the error appears as it is.
struct Advice {
    std::string message;  // replaces the error's first line when not empty
    std::string hint;
};

// The tests run from top to bottom and the first match returns, so their order counts for an error
// that answers to more than one tag. Where the message is replaced, the new one still ends with
// the error's own text, so no detail is lost.
Advice adviceFor(const cornice::Error& error, const std::string& server) {
    if (error.Is(services::appconfig::kNoTokenTag)) {
        return {"not signed in (" + error.message() + ")", "run 'cubbo login' to sign in"};
    }
    if (error.Is(services::cubbo::kUnauthorizedTag) || error.Is(cornice::idam::kTokenRefusedTag)) {
        return {"the sign-in was refused: " + error.message(),
                "run 'cubbo login' to sign in again"};
    }
    if (error.Is(cornice::http::kErrUnreachable)) {
        // server is empty when the caller passed none, as commands do for failures that come
        // before they know the server; the sentence must read well without it.
        const std::string where = server.empty() ? "the server" : "the server at " + server;
        return {"cannot reach " + where + ": " + error.message(),
                "check that the server is running and the URL is right, or name another one "
                "with --server URL"};
    }
    if (error.Is(kErrNotWorkingCopy)) {
        return {"",
                "run the command inside a working copy, name one with -C DIR, or make one "
                "with 'cubbo clone TITLE'"};
    }
    // Three different read failures share one advice, because the way out is the same for each:
    // the metadata cannot be used, while the user's files can still be copied over.
    if (error.Is(services::repository::kErrEndOfInput) ||
        error.Is(services::repository::kErrUnexpectedEnd) ||
        error.Is(services::repository::kErrDecode)) {
        return {"the working copy's metadata file (.cubbo-cli/repo_data) is damaged: " +
                    error.message(),
                "clone the asset again into a new folder, then copy your changed files over"};
    }
    if (error.Is(services::repository::kErrMoved)) {
        return {"",
                "a working copy stays where it was cloned: move it back there, or clone the "
                "asset again into the new place"};
    }
    if (error.Is(cornice::platform::kNoAccessTag)) {
        return {"",
                "its permissions keep you out: give yourself access to it, or move it out of "
                "the working copy"};
    }
    // Raised by runClone itself before it contacts the server. It has its own tag so that the user
    // is told to remove the leftover folder, where an ordinary existing folder leads to the advice
    // to choose another one.
    if (error.Is(kErrUnfinishedClone)) {
        return {"", "remove that folder and clone again: cubbo clone TITLE DIR"};
    }
    if (error.Is(services::repository::kErrAlreadyExists)) {
        return {"", "clone into a new folder: cubbo clone TITLE DIR"};
    }
    if (error.Is(services::cubbo::kNotFoundTag)) {
        return {"", "'cubbo assets' lists the assets of the server"};
    }
    if (error.Is(services::repository::kErrOutdatedBase)) {
        return {"",
                "run 'cubbo update' to bring in the newer revision, then commit; "
                "'cubbo commit --force' would make a revision without its changes"};
    }
    if (error.Is(services::repository::kErrWorkingCopyBusy)) {
        return {"",
                "another cubbo command, or the tray program's update of this asset, is still "
                "at work; nothing was changed"};
    }
    if (error.Is(services::repository::kErrWorkingCopyChanged)) {
        return {"",
                "nothing was changed; 'cubbo status' and 'cubbo info' show what the working "
                "copy holds now"};
    }
    if (error.Is(services::repository::kErrStoreEntryDamaged)) {
        return {"", "run 'cubbo update' to download it again, then restore the file"};
    }
    if (error.Is(services::repository::kErrChangedWhileCopied)) {
        return {"",
                "a program is still writing to the file; nothing was committed. Run the command "
                "again once it is done"};
    }
    if (error.Is(services::repository::kErrContentMismatch)) {
        return {"",
                "the server sent other bytes than the revision lists; nothing was kept. "
                "Try again later, and tell the server's administrators if it goes on"};
    }
    return {};
}

// Builds the whole output as one string, for example "cubbo: " with the message, a line feed, then
// "hint: " with the next step and a last line feed.
std::string failureText(const cornice::Error& error, const std::string& server) {
    const Advice advice = adviceFor(error, server);
    // The message can carry text from outside the program, so it goes through TerminalSafe, with
    // line feeds kept for errors of several lines. The hint is added as it is, because adviceFor
    // fills it from literals only; a hint that quotes an error or a name would need the same
    // treatment.
    std::string text =
        "cubbo: " + TerminalSafe(advice.message.empty() ? error.message() : advice.message,
                                 LineFeeds::kKeep);
    // A message that already ends in a line feed gets no second one, which would leave a blank
    // line before the hint.
    if (text.empty() || text.back() != '\n') text += "\n";
    if (!advice.hint.empty()) text += "hint: " + advice.hint + "\n";
    return text;
}

}  // namespace

int Fail(const cornice::Error& error, const std::string& server) {
    // A cancel is the user's own doing, so it gets no advice, and its status tells scripts which
    // signal ended the command: 130 for Ctrl-C instead of the general 1.
    if (error.Is(services::repository::kErrCancelled)) {
        std::cerr << "cubbo: interrupted; nothing was left half done\n" << std::flush;
        return InterruptedExitStatus();
    }
    std::cerr << failureText(error, server) << std::flush;
    return kExitFailure;
}

}  // namespace cubbo_cli
