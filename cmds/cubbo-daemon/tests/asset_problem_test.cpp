/*
 * Checks how an error becomes the short and full texts of an asset's problem: a table of errors
 * goes through DescribeServerProblem, then two more through DescribeOpenProblem, which has phrases
 * of its own.
 */
#include "cmds/cubbo-daemon/asset_problem.h"

#include <gtest/gtest.h>

#include "cornice/core/http_client.h"
#include "cornice/idam/oauth2.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/graphql_client.h"
#include "services/repository/metadata_file.h"

namespace cubbo_daemon {
namespace {

// The short phrase names the cause the user can act on, wherever the tag sits in the chain of
// wrapped errors; the full text is the error's own.
TEST(AssetProblemTest, ShortPhraseFromTheCausesTag) {
    using cornice::Error;
    struct Case {
        const char* name;
        Error error;
        const char* want;
    };
    // Two messages say "refused" yet want different phrases, so the choice has to rest on the tag,
    // not on the text.
    const Case cases[] = {
        {"no token", Error("no token", services::appconfig::kNoTokenTag), "sign-in needed"},
        {"401", Error("returned error 401", services::cubbo::kUnauthorizedTag), "sign-in needed"},
        {"refresh refused", Error("oauth2: refused", cornice::idam::kTokenRefusedTag),
         "sign-in needed"},
        {"refused connection", Error("http: refused", cornice::http::kErrUnreachable),
         "server unreachable"},
        {"stalled, wrapped",
         Error::Wrap("fetch: ", Error("http: too slow", cornice::http::kErrStalled)),
         "server not answering"},
        {"anything else", Error("disk full"), "update failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the phrase for an error without a known tag: "disk full" gives
        // "update failed".
        const AssetProblem problem = DescribeServerProblem(c.error, "update failed");
        EXPECT_EQ(problem.Short, c.want);
        // For the wrapped case this is the outer error's message, though the tag sits on the inner
        // one.
        EXPECT_EQ(problem.Full, c.error.message());
    }
    EXPECT_EQ(DescribeOpenProblem(Error("moved", services::repository::kErrMoved)).Short,
              "folder renamed");
    // Untagged again, but here the caller passes no fallback phrase.
    EXPECT_EQ(DescribeOpenProblem(Error("no repo_data")).Short, "not a working copy");
}

}  // namespace
}  // namespace cubbo_daemon
