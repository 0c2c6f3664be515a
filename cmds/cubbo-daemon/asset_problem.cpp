/*
 * Turns the error of a failed operation into what a row shows: a short phrase chosen by the
 * error's tag, and the error's own message unchanged.
 */
#include "cmds/cubbo-daemon/asset_problem.h"

#include "cornice/core/http_client.h"
#include "cornice/idam/oauth2.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/graphql_client.h"
#include "services/repository/metadata_file.h"

namespace cubbo_daemon {

AssetProblem DescribeServerProblem(const cornice::Error& error, const std::string& otherwise) {
    // The caller's phrase stands unless a tag matches. The tests run in order, so an error
    // carrying both a sign-in tag and a network tag reads "sign-in needed".
    std::string phrase = otherwise;
    if (error.Is(services::appconfig::kNoTokenTag) || error.Is(services::cubbo::kUnauthorizedTag) ||
        error.Is(cornice::idam::kTokenRefusedTag)) {
        phrase = kSignInNeeded;
    } else if (error.Is(cornice::http::kErrUnreachable)) {
        phrase = kServerUnreachable;
    } else if (error.Is(cornice::http::kErrStalled)) {
        phrase = kServerNotAnswering;
    }
    return {std::move(phrase), error.message()};
}

AssetProblem DescribeOpenProblem(const cornice::Error& error) {
    // A working copy records the folder it was made in: under another name it no longer opens.
    if (error.Is(services::repository::kErrMoved)) return {"folder renamed", error.message()};
    return {"not a working copy", error.message()};
}

}  // namespace cubbo_daemon
