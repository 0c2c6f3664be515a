// Building the watcher's service client: the token is read first, and a server that never
// answers makes a check fail instead of holding up the watcher.

#include "cmds/cubbo-daemon/cubbo_service_start.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "devserver/testsupport/dev_server.h"

namespace cubbo_daemon {
namespace {

TEST(StartCubboServiceTest, NoTokenFailsBeforeAnyClientIsBuilt) {
    cubbo::testsupport::ScopedHome home;  // no token file
    for (auto start : {+[](const std::string& url) { return startCubboService(url); },
                       +[](const std::string& url) {
                           return startCubboServiceWithTimeLimit(url, std::chrono::seconds(1));
                       }}) {
        auto service = start("http://127.0.0.1:9");
        ASSERT_FALSE(service);
        EXPECT_EQ(service.error().message(), "no token found, you need to login first");
    }
}

TEST(StartCubboServiceTest, TimeLimitEndsARequestThatNeverGetsAnAnswer) {
    auto devServer = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(devServer->TokenJson());

    // A server that takes the request and keeps silent until the test ends.
    httplib::Server silent;
    std::atomic<bool> release{false};
    silent.Post("/query", [&](const httplib::Request&, httplib::Response& res) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("{}", "application/json");
    });
    int port = silent.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { silent.listen_after_bind(); });

    auto service = startCubboServiceWithTimeLimit("http://127.0.0.1:" + std::to_string(port),
                                                  std::chrono::milliseconds(500));
    ASSERT_TRUE(service) << service.error().message();
    auto asset = (*service)->FetchAsset("any");
    EXPECT_FALSE(asset);

    release = true;
    silent.stop();
    serving.join();
}

}  // namespace
}  // namespace cubbo_daemon
