// SPDX-License-Identifier: GPL-3.0-or-later
// The server's own reading of request heads: good ones, malformed ones with the status they get,
// and the bounds (16 KiB of head, no body) met before anything more is read.

#include "web/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using web::RequestHead;

// The explicit size carries embedded NUL bytes through to the parser, which a length taken from a
// C string would cut short. The view only borrows the string's bytes and copies nothing.
RequestHead parse(const std::string &text)
{
    return web::parseRequestHead(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Keeps a literal whole when it has a NUL in the middle; building the string from a plain char
// pointer would stop there. N counts the closing terminator too, so N - 1 drops it: "A: b\0c" has
// N = 7 and gives 6 bytes.
template <std::size_t N>
std::string withNul(const char (&text)[N])
{
    return std::string(text, N - 1);
}

TEST(HttpRequestTest, GoodHeadsAreRead)
{
    // One head with several traps: spaces around a value, a list as a value, one header name in
    // two spellings, and NEXT as bytes that already belong to whatever follows.
    const std::string text = "GET /index.html?token=abc&x=1 HTTP/1.1\r\nHost: 127.0.0.1:8750\r\n"
                             "Upgrade:  websocket \r\nConnection: keep-alive, Upgrade\r\nX-Two: a\r\nx-two: b\r\n\r\nNEXT";
    const RequestHead head = parse(text);
    ASSERT_EQ(head.kind, RequestHead::Kind::Complete) << head.reason.toStdString();
    // The length takes in the blank line but not the 4 bytes of NEXT, so a caller can tell where
    // the head stops in its buffer.
    EXPECT_EQ(head.length, static_cast<qsizetype>(text.size() - 4));
    EXPECT_EQ(head.request.method, "GET");
    EXPECT_EQ(head.request.path, "/index.html");
    EXPECT_EQ(head.request.query, "token=abc&x=1");
    EXPECT_EQ(head.request.header("host"), "127.0.0.1:8750");
    // Sent as "Upgrade" with two spaces before the value and one after: the lookup takes the
    // lower-case name and the value comes back trimmed.
    EXPECT_EQ(head.request.header("upgrade"), "websocket");
    // X-Two and x-two count as the same header, and their values are joined in the order they
    // came.
    EXPECT_EQ(head.request.header("x-two"), "a, b");
    // The token is second in "keep-alive, Upgrade" and differs in case, so neither a comparison of
    // the whole value nor an exact one would find it.
    EXPECT_TRUE(head.request.headerHasToken("connection", "upgrade"));
    EXPECT_TRUE(head.request.keepAlive());

    const struct
    {
        std::string text;
        const char *path;
        bool keepAlive;
    } MORE[] = {
        {"HEAD / HTTP/1.1\nHost: x\n\n", "/", true},                                  // bare LF
        {"\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", "/a", true},                       // an empty line first
        {"GET /a HTTP/1.0\r\n\r\n", "/a", false},                                     // 1.0: no Host needed, no keep-alive
        {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "/a", false},
        {"GET http://x:1/b?c HTTP/1.1\r\nHost: x\r\n\r\n", "/b", true},               // a proxy's absolute form
        {"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "/a", true},      // no body after all
        {"GET /%2e%2e/x HTTP/1.1\r\nHost: x\r\n\r\n", "/%2e%2e/x", true},              // kept as sent
    };
    for (const auto &m : MORE) {
        const RequestHead more = parse(m.text);
        // Stops at the first head that is not complete, as the path and keep-alive checks below
        // mean nothing without one.
        ASSERT_EQ(more.kind, RequestHead::Kind::Complete) << m.text << more.reason.toStdString();
        EXPECT_EQ(more.request.path, m.path) << m.text;
        EXPECT_EQ(more.request.keepAlive(), m.keepAlive) << m.text;
    }
}

TEST(HttpRequestTest, AnUnfinishedHeadWaitsForMore)
{
    // These are beginnings of a valid request, from nothing at all to one that lacks just the last
    // LF. Calling one of them Bad would refuse a client whose bytes merely arrive in pieces.
    for (const std::string text : {"", "GET", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: x\r\n", "GET / HTTP/1.1\r\nHost: x\r\n\r"})
        EXPECT_EQ(parse(text).kind, RequestHead::Kind::Incomplete) << text;
}

TEST(HttpRequestTest, MalformedHeadsGetTheirStatus)
{
    // 400 is for broken syntax, 505 for a well-formed version other than 1.0 and 1.1, 413 for an
    // announced body. So HTTP/11, without its dot, gets 400 while HTTP/2.0 gets 505. A length of
    // twenty nines does not fit 64 bits and counts as malformed, not as too large. One empty line
    // before the request is accepted above; three are refused here.
    const struct
    {
        std::string text;
        int status;
    } CASES[] = {
        {"GET /\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\nHost: x\r\n\r\n", 400},
        {"GET / HTTX/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/11\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505},
        {"GET index.html HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /\xc3\xa4 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},                                 // no Host
        {"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nBad Name: y\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nName : y\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\n: y\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nA: b\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nA: b\x1b[2J\r\n\r\n", 400},
        {withNul("GET / HTTP/1.1\r\nHost: x\r\nA: b\0c\r\n\r\n"), 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nA: b\rc\r\n\r\n", 400},
        {"\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
        // Any body is refused from its announcement alone.
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 7\r\n\r\n", 413},
    };
    for (const auto &c : CASES) {
        const RequestHead head = parse(c.text);
        EXPECT_EQ(head.kind, RequestHead::Kind::Bad) << c.text;
        EXPECT_EQ(head.status, c.status) << c.text << ": " << head.reason.toStdString();
        EXPECT_FALSE(head.reason.isEmpty()) << c.text;
    }
}

TEST(HttpRequestTest, HeadsAreBoundedBeforeTheirEnd)
{
    // 16 KiB with no end in sight: refused without waiting for the rest.
    const std::string endless = "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(web::MAX_HEAD_BYTES, 'a');
    // The filler alone is as long as the bound and no blank line follows, so a parser that only
    // looked for the end would answer Incomplete and go on buffering.
    EXPECT_EQ(parse(endless).kind, RequestHead::Kind::Bad);
    EXPECT_EQ(parse(endless).status, 431);
    // A whole head just within the bound is read; one byte more is not.
    std::string fits = "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: ";
    // Room is left for the text so far and the 4 closing bytes: with a bound of 16384 and a prefix
    // of 35 bytes, that makes 16345 filler bytes.
    fits += std::string(static_cast<std::size_t>(web::MAX_HEAD_BYTES) - fits.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), static_cast<std::size_t>(web::MAX_HEAD_BYTES));
    EXPECT_EQ(parse(fits).kind, RequestHead::Kind::Complete);
    std::string over = fits;
    // The extra byte goes in before the closing blank line, so the head stays complete and its
    // size is the one thing wrong with it.
    over.insert(over.size() - 4, "a");
    EXPECT_EQ(parse(over).status, 431);
    // As are the header lines.
    std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
    // The Host line already counts as one, so this many more lines end up one over the limit.
    for (int i = 0; i < web::MAX_HEADER_LINES; ++i)
        many += "A: b\r\n";
    EXPECT_EQ(parse(many + "\r\n").status, 431);
}

} // namespace
