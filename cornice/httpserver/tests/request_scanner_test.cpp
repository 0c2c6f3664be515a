/*
 * Feeds byte strings to RequestScanner without any sockets and checks state, status, size and
 * body. One table covers requests passed whole, a second test passes a request byte by byte to
 * show that the place is kept between calls, and a third follows "Expect: 100-continue" from the
 * head to the recorded line range. All of them use the same small limits.
 */
#include "cornice/httpserver/request_scanner.h"

#include <gtest/gtest.h>

namespace cornice::httpserver {
namespace {

using State = RequestScanner::State;

// Small values keep the inputs short and put the edges within reach: a body of 17 bytes is already
// too large, and so is a fifth header line.
RequestLimits smallLimits() {
    RequestLimits limits;
    limits.maxRequestLineBytes = 64;
    limits.maxHeaderLines = 4;
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 16;
    return limits;
}

// The defaults let a row leave out what its state does not use: a NeedMore row stops after the
// state, and a refused one after the status.
struct Case {
    std::string label;
    std::string bytes;
    State state;
    int status = 0;        // when refused
    std::size_t size = 0;  // when complete
    std::string body;      // when complete
};

TEST(RequestScanner, FramesOrRefusesWholeRequests) {
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::vector<Case> cases = {
        {"no body", get + "GET /next", State::Complete, 0, get.size(), ""},
        {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", State::Complete, 0, 24, ""},
        {"head not complete", "GET / HTTP/1.1\r\nHost: h\r\n", State::NeedMore},
        {"length body", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET", State::Complete, 0,
         43, "hello"},
        {"length body not complete", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel",
         State::NeedMore},
        {"chunked body",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n"
         "Trailer: t\r\n\r\n",
         State::Complete, 0, 83, "abcde"},
        {"chunked not complete", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab",
         State::NeedMore},
        {"request line too long", "GET /" + std::string(64, 'a') + " HTTP/1.1\r\n", State::Refused,
         414},
        {"request line without end", "GET /" + std::string(64, 'a'), State::Refused, 414},
        {"too many header lines", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n",
         State::Refused, 431},
        {"head too large", "GET / HTTP/1.1\r\nCookie: " + std::string(300, 'c'), State::Refused,
         431},
        {"announced body too large", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n",
         State::Refused, 413},
        {"huge announced body",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", State::Refused, 413},
        {"leading zeros", "POST / HTTP/1.1\r\nContent-Length: 0000000000000000000000002\r\n\r\nab",
         State::Complete, 0, 64, "ab"},
        {"chunked body too large",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n",
         State::Refused, 413},
        {"chunk size overflow",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
         State::Refused, 413},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
         State::Refused, 400},
        {"chunk without its end",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", State::Refused, 400},
        {"length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         State::Refused, 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         State::Refused, 400},
        {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
         State::Complete, 0, 58, "x"},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\n", State::Refused, 400},
        {"other transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         State::Refused, 501},
        {"folded header line", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", State::Refused, 400},
        {"space before the colon", "GET / HTTP/1.1\r\nContent-Length : 3\r\n\r\n", State::Refused,
         400},
        {"line without colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", State::Refused, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A scanner frames one request and keeps its refusal, so each row needs a new one.
        RequestScanner scanner(smallLimits());
        const State state = scanner.Scan(c.bytes);
        // A wrong state ends the whole test here, so the rows after it are not tried; the checks
        // below would mean little with the wrong state.
        ASSERT_EQ(state, c.state);
        if (state == State::Refused) {
            EXPECT_EQ(scanner.RefusalStatus(), c.status);
        }
        if (state == State::Complete) {
            EXPECT_EQ(scanner.RequestSize(), c.size);
            // The same bytes go in again because a body with a length is a view into them.
            EXPECT_EQ(scanner.Body(c.bytes), c.body);
        }
    }
}

// Every possible split is met once, including those between "\r" and "\n" and inside a chunk. The
// string may move in memory as it grows, which is harmless because the scanner keeps offsets and
// not views.
TEST(RequestScanner, BytesArrivingOneByOneGiveTheSameResult) {
    const std::string request =
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n0\r\n\r\nGET";
    RequestScanner scanner(smallLimits());
    std::string received;
    State state = State::NeedMore;
    for (char c : request) {
        received += c;
        state = scanner.Scan(received);
        // Stops at the first result, so the trailing "GET" is never received; the size below
        // leaves out its three bytes.
        if (state != State::NeedMore) break;
    }
    ASSERT_EQ(state, State::Complete);
    EXPECT_EQ(scanner.RequestSize(), request.size() - 3);
    EXPECT_EQ(scanner.Body(received), "wiki");
}

TEST(RequestScanner, ExpectContinueIsAnsweredByTheGuardAndItsLineLeftOut) {
    const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    RequestScanner scanner(smallLimits());
    // The head alone must already set ExpectsContinue, since such a client holds back its body
    // until it is told to go on.
    EXPECT_EQ(scanner.Scan(head), State::NeedMore);
    EXPECT_TRUE(scanner.ExpectsContinue());
    ASSERT_EQ(scanner.Scan(head + "ok"), State::Complete);
    // Two scans still give one entry, because the head is examined only once.
    ASSERT_EQ(scanner.AnsweredLines().size(), 1u);
    const auto [begin, end] = scanner.AnsweredLines()[0];
    EXPECT_EQ(head.substr(begin, end - begin), "Expect: 100-continue\r\n");

    // Without a body there is nothing to wait for.
    RequestScanner noBody(smallLimits());
    EXPECT_EQ(noBody.Scan("GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"), State::Complete);
    EXPECT_FALSE(noBody.ExpectsContinue());
}

}  // namespace
}  // namespace cornice::httpserver
