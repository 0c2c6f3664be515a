#include "cmds/cubbo/failure.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/working_copy.h"
#include "cornice/core/http_client.h"
#include "cornice/core/utf8.h"
#include "cornice/idam/oauth2.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/cubbo_service.h"
#include "services/cubbo/graphql_client.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/file_utils.h"
#include "services/repository/transfer_progress.h"

namespace cubbo_cli {

namespace {

struct Advice {
    std::string message;  // replaces the error's first line when not empty
    std::string hint;
};

Advice adviceFor(const cornice::Error& error, const std::string& server) {
    if (error.Is(services::appconfig::kNoTokenTag)) {
        return {"not signed in (" + error.message() + ")", "run 'cubbo login' to sign in"};
    }
    if (error.Is(services::cubbo::kUnauthorizedTag) || error.Is(cornice::idam::kTokenRefusedTag)) {
        return {"the sign-in was refused: " + error.message(),
                "run 'cubbo login' to sign in again"};
    }
    if (error.Is(cornice::http::kErrUnreachable)) {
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
    if (error.Is(services::repository::kErrContentMismatch)) {
        return {"",
                "the server sent other bytes than the revision lists; nothing was kept. "
                "Try again later, and tell the server's administrators if it goes on"};
    }
    return {};
}

// Text as it may reach a terminal: an error can carry what a server sent or a file name, whose
// control characters (terminal escape sequences) are shown as \xNN. Line breaks stay.
std::string terminalSafe(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 1;
        const char32_t rune = cornice::DecodeRune(text, i, size);
        if (text[i] == '\n' || (rune != cornice::kInvalidRune && cornice::IsPrintableRune(rune))) {
            out.append(text.substr(i, size));
        } else {
            for (std::size_t k = i; k < i + size; ++k) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x",
                              static_cast<unsigned char>(text[k]));
                out += escaped;
            }
        }
        i += size;
    }
    return out;
}

std::string failureText(const cornice::Error& error, const std::string& server) {
    const Advice advice = adviceFor(error, server);
    std::string text =
        "cubbo: " + terminalSafe(advice.message.empty() ? error.message() : advice.message);
    if (text.empty() || text.back() != '\n') text += "\n";
    if (!advice.hint.empty()) text += "hint: " + advice.hint + "\n";
    return text;
}

}  // namespace

int Fail(const cornice::Error& error, const std::string& server) {
    if (error.Is(services::repository::kErrCancelled)) {
        std::cerr << "cubbo: interrupted; nothing was left half done\n" << std::flush;
        return InterruptedExitStatus();
    }
    std::cerr << failureText(error, server) << std::flush;
    return kExitFailure;
}

}  // namespace cubbo_cli
