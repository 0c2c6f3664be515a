/*
 * Checks how the address given for a server is reduced to a base URL, and how the query endpoint
 * is built from that base. ServerBaseURL handles addresses as given, dropping one final "/query";
 * BaseURLOrDefault reads a stored base and keeps such an ending. Both fall back to the default
 * server when nothing is left.
 */
#include "services/cubbo/server_url.h"

#include <gtest/gtest.h>

namespace services::cubbo {
namespace {

TEST(ServerURL, EveryNameOfAServerGivesOneBaseURLAndItsEndpoint) {
    struct Case {
        std::string given, base, endpoint;
    };
    const std::vector<Case> cases = {
        {"http://h:1", "http://h:1", "http://h:1/query"},
        {"http://h:1/", "http://h:1", "http://h:1/query"},
        {"http://h:1//", "http://h:1", "http://h:1/query"},
        {"http://h:1/query", "http://h:1", "http://h:1/query"},
        {"http://h:1//query", "http://h:1", "http://h:1/query"},
        {"http://h:1/api/query", "http://h:1/api", "http://h:1/api/query"},
        // A slash after the final "/query" keeps it; of two, only the last one goes.
        {"http://h:1/query/", "http://h:1/query", "http://h:1/query/query"},
        {"http://h:1/query/query", "http://h:1/query", "http://h:1/query/query"},
        {"http://h:1/queryx", "http://h:1/queryx", "http://h:1/queryx/query"},
        {"/query", kDefaultServerURL, std::string(kDefaultServerURL) + "/query"},
        {"/", kDefaultServerURL, std::string(kDefaultServerURL) + "/query"},
        {"", kDefaultServerURL, std::string(kDefaultServerURL) + "/query"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ServerBaseURL(c.given), c.base);
        EXPECT_EQ(QueryEndpoint(ServerBaseURL(c.given)), c.endpoint);
        // The base URL a working copy stores stays the same server when it is read back.
        EXPECT_EQ(BaseURLOrDefault(ServerBaseURL(c.given)), c.base);
    }
}

TEST(ServerURL, AStoredBaseURLIsUsedAsItIsLessTrailingSlashes) {
    EXPECT_EQ(BaseURLOrDefault(""), kDefaultServerURL);
    EXPECT_EQ(BaseURLOrDefault("http://h:1/"), "http://h:1");
    EXPECT_EQ(BaseURLOrDefault("http://h:1/query"), "http://h:1/query");
    EXPECT_EQ(QueryEndpoint("http://h:1/"), "http://h:1/query");
}

}  // namespace
}  // namespace services::cubbo
