// The valid-token path of a ServiceToken takes no lock. This test binary counts, per thread,
// the calls of pthread_mutex_lock (which std::mutex and the standard library's hidden locks of
// atomic shared pointers both use) by defining that function itself, ahead of the C library's.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cornice/idam/service_token.h"
#include "cornice/idam/tests/token_endpoint.h"
#include "cornice/log/logger.h"

namespace {

thread_local bool tCounting = false;
thread_local int tLocks = 0;

}  // namespace

#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using MutexLock = int (*)(pthread_mutex_t*);
    // The C library's function, found on first use (constant-initialised: no guard lock).
    static std::atomic<MutexLock> real{nullptr};
    MutexLock lock = real.load();
    if (lock == nullptr) {
        lock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(lock);
    }
    if (tCounting) ++tLocks;
    return lock(mutex);
}
#endif

namespace cornice::idam {
namespace {

using testing::AnswerJSON;
using testing::LoopbackEndpoint;
using testing::RecordedRequest;

// The locks this thread takes while fn runs.
template <typename Fn>
int locksTakenBy(Fn fn) {
    tLocks = 0;
    tCounting = true;
    fn();
    tCounting = false;
    return tLocks;
}

TEST(ServiceTokenLockFree, AValidCachedTokenIsReturnedWithoutTakingALock) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer needs pthread_mutex_lock for itself";
#endif
    // The counting works: a std::mutex is seen.
    std::mutex probe;
    ASSERT_EQ(locksTakenBy([&] { std::lock_guard lock(probe); }), 1);

    LoopbackEndpoint endpoint([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 200, R"({"access_token":"s1","expires_in":3600})");
    });
    log::SetupLogger();  // level info: the "recycled" debug record is dropped
    ServiceToken st;
    st.ClientID = "svc";
    st.PAC = PermanentAuthorizationCode("perm");
    st.TokenURL = endpoint.URL();
    ASSERT_TRUE(st.Token());  // the exchange, with its locks

    // Several threads at once, each on the path every request takes.
    std::vector<int> locks(4, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < locks.size(); ++i) {
        threads.emplace_back([&, i] {
            locks[i] = locksTakenBy([&] {
                for (int n = 0; n < 1000; ++n) {
                    auto token = st.Token();
                    if (!token || token->AccessToken != "s1") std::abort();
                }
            });
        });
    }
    for (auto& t : threads) t.join();
    for (int n : locks) EXPECT_EQ(n, 0);
    EXPECT_EQ(endpoint.Requests().size(), 1u);
}

}  // namespace
}  // namespace cornice::idam
