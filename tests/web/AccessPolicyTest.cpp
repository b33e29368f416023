// SPDX-License-Identifier: GPL-3.0-or-later
// Who may reach the board through the server: listen addresses, tokens, the handshake's Origin.

#include "web/AccessPolicy.h"

#include "tests/common/TemporaryDirectory.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Checks who gets through to the server: the parsing of listen addresses, the making and reading
// of tokens, and the policy that judges a handshake's token and Origin. Failures come back as
// values with a reason: an empty optional with an error text, or a refusal that is empty when the
// Origin is accepted. The tests run through tables and mostly match a fragment of the reason, so
// the wording around it may change.
TEST(ListenAddressTest, GoodAddresses)
{
    const struct
    {
        const char *text;
        const char *address;
        quint16 port;
        const char *host;
    } CASES[] = {
        {"127.0.0.1:9000", "127.0.0.1", 9000, "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1", web::DEFAULT_PORT, "127.0.0.1"},
        {":9001", "127.0.0.1", 9001, "127.0.0.1"},
        {"localhost:0", "127.0.0.1", 0, "localhost"},
        {"0.0.0.0:8080", "0.0.0.0", 8080, "0.0.0.0"},
        {"[::1]:65535", "::1", 65535, "[::1]"},
        {"[::]", "::", web::DEFAULT_PORT, "[::]"},
        {"192.0.2.7:1", "192.0.2.7", 1, "192.0.2.7"},
    };
    for (const auto &c : CASES) {
        QString error;
        const std::optional<web::ListenAddress> listen = web::parseListenAddress(c.text, &error);
        // Must be an ASSERT, as the lines below dereference the optional.
        ASSERT_TRUE(listen) << c.text << ": " << error.toStdString();
        EXPECT_EQ(listen->address, QHostAddress(QString::fromLatin1(c.address))) << c.text;
        EXPECT_EQ(listen->port, c.port) << c.text;
        EXPECT_EQ(listen->host.toStdString(), c.host) << c.text;
    }
}

TEST(ListenAddressTest, BadAddressesSayWhy)
{
    // 65536 is one more than 16 bits hold, and a sign is refused even before a valid number. An
    // IPv6 address needs brackets because ::1:8080 is itself a valid address, so a port could not
    // be told from its last group. Brackets around an IPv4 address are refused as well.
    const std::pair<const char *, const char *> CASES[] = {
        {"127.0.0.1:65536", "from 0 to 65535"},
        {"127.0.0.1:http", "from 0 to 65535"},
        {"127.0.0.1:+80", "from 0 to 65535"},
        {"127.0.0.1:-1", "from 0 to 65535"},
        {"example.org:80", "IP address or localhost"},
        {"::1", "in brackets"},
        {"::1:8080", "in brackets"},
        {"[::1", "closing"},
        {"[::1]x", "not HOST:PORT"},
        {"[127.0.0.1]:80", "in brackets"},
    };
    for (const auto &[text, reason] : CASES) {
        QString error;
        EXPECT_FALSE(web::parseListenAddress(text, &error)) << text;
        EXPECT_NE(error.toStdString().find(reason), std::string::npos) << text << " gave \"" << error.toStdString() << "\"";
    }
}

TEST(ListenAddressTest, OnlyLoopbackIsLoopback)
{
    EXPECT_TRUE(web::isLoopback(QHostAddress("127.0.0.1")));
    EXPECT_TRUE(web::isLoopback(QHostAddress("127.8.0.1")));
    EXPECT_TRUE(web::isLoopback(QHostAddress("::1")));
    EXPECT_FALSE(web::isLoopback(QHostAddress("0.0.0.0")));
    EXPECT_FALSE(web::isLoopback(QHostAddress("::")));
    EXPECT_FALSE(web::isLoopback(QHostAddress("192.0.2.7")));
}

TEST(AccessTokenTest, NewTokensAre128RandomBits)
{
    const QByteArray a = web::newAccessToken();
    const QByteArray b = web::newAccessToken();
    // 32 hexadecimal digits of 4 bits each make the 128 bits.
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    // fromHex() skips characters that are no hexadecimal digits and toHex() writes lower case, so
    // only a token of lower-case digits comes back unchanged.
    EXPECT_EQ(QByteArray::fromHex(a).toHex(), a);
}

TEST(AccessTokenTest, TokenFileIsReadOrRefused)
{
    testsupport::TemporaryDirectory dir("web-token");
    ASSERT_TRUE(dir.valid());
    // The token is the first line without the blanks around it. The first case has exactly 16
    // characters, the least that is accepted. A blank or a semicolon inside refuses a line that
    // would be long enough.
    const struct
    {
        const char *content;
        const char *token; // null: refused
    } CASES[] = {
        {"abcdefghijklmnop\n", "abcdefghijklmnop"},
        {"  0123456789abcdef_-XY  \r\nsecond line\n", "0123456789abcdef_-XY"},
        {"short\n", nullptr},
        {"", nullptr},
        {"abcdefghijklmnop qrs\n", nullptr},
        {"abcdefghijklmnop;\n", nullptr},
    };
    int n = 0;
    for (const auto &c : CASES) {
        const std::string path = dir.path() + "/token" + std::to_string(n++);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read.
        std::ofstream(path) << c.content;
        QString error;
        const std::optional<QByteArray> token = web::readAccessToken(QString::fromStdString(path), &error);
        if (c.token) {
            ASSERT_TRUE(token) << c.content << error.toStdString();
            EXPECT_EQ(token->toStdString(), c.token);
        } else {
            EXPECT_FALSE(token) << c.content;
            EXPECT_NE(error.toStdString().find("at least 16"), std::string::npos) << error.toStdString();
        }
    }
    QString error;
    EXPECT_FALSE(web::readAccessToken(QString::fromStdString(dir.path() + "/missing"), &error));
    // A file that cannot be read gives a different reason from one whose content is unsuitable.
    EXPECT_NE(error.toStdString().find("cannot read the token file"), std::string::npos) << error.toStdString();
}

TEST(AccessPolicyTest, TheTokenComesInTheSocketsQueryOnly)
{
    // An empty token means that none is required, and then even an empty query passes.
    const web::AccessPolicy open(QByteArray(), false);
    EXPECT_FALSE(open.tokenRequired());
    EXPECT_TRUE(open.tokenAccepted(""));

    const web::AccessPolicy guarded("0123456789abcdef0123456789abcdef", false);
    // The query must be the token and nothing else: a changed last digit, one digit more, the
    // first half alone, or a name with an equals sign in front are all refused.
    const struct
    {
        const char *query;
        bool accepted;
    } CASES[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"", false},
        {"0123456789abcdef0123456789abcdee", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef", false},
        {"boardtoken=0123456789abcdef0123456789abcdef", false},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(guarded.tokenAccepted(c.query), c.accepted) << c.query;
}

TEST(AccessPolicyTest, OriginMustBeTheServersOwnPage)
{
    const struct
    {
        bool token;
        bool tls;
        const char *origin;
        const char *host;
        bool accepted;
    } CASES[] = {
        {false, false, "http://127.0.0.1:8750", "127.0.0.1:8750", true},
        {false, false, "http://localhost:8750", "localhost:8750", true},
        {false, false, "http://LOCALHOST:8750", "localhost:8750", true},
        {false, false, "http://[::1]:8750", "[::1]:8750", true},
        {false, false, "http://127.0.0.1:8750", "127.0.0.1:8751", false},  // another port's page
        {false, false, "http://evil.example", "127.0.0.1:8750", false},    // another site
        {false, false, "http://evil.example:8750", "evil.example:8750", false}, // a name rebound to loopback
        {false, false, "null", "127.0.0.1:8750", false},                   // a sandboxed frame or a file
        {false, false, "", "127.0.0.1:8750", false},
        {false, false, "http://127.0.0.1:8750", "", false},
        {false, false, "https://127.0.0.1:8750", "127.0.0.1:8750", false}, // wrong scheme
        {false, true, "https://127.0.0.1:8750", "127.0.0.1:8750", true},
        {false, true, "http://127.0.0.1:8750", "127.0.0.1:8750", false},
        {true, false, "http://lab.example:8750", "lab.example:8750", true}, // the token guards a named host
        {true, false, "http://192.0.2.7:8750", "192.0.2.7:8750", true},
        {true, false, "http://evil.example", "192.0.2.7:8750", false},
        {true, false, "http://192.0.2.7:8750/", "192.0.2.7:8750", false},
    };
    for (const auto &c : CASES) {
        // The token's presence alone matters here: originRefusal() is not given the one the client
        // sent.
        const web::AccessPolicy policy(c.token ? "0123456789abcdef" : "", c.tls);
        const QString refusal = policy.originRefusal(c.origin, c.host);
        EXPECT_EQ(refusal.isEmpty(), c.accepted) << c.origin << " / " << c.host << ": " << refusal.toStdString();
    }
    // The refusal goes to the log: an Origin's control characters are shown escaped.
    const QString refusal = web::AccessPolicy("", false).originRefusal("http://evil.example\x1b]0;x\x07\r", "127.0.0.1:8750");
    // Escape, bell and carriage return each become four visible characters, while the printable
    // text between them stays as it is.
    EXPECT_TRUE(refusal.contains("http://evil.example\\x1b]0;x\\x07\\x0d")) << refusal.toStdString();
    // Nothing below 0x20 may remain, so an Origin can neither start a new log line nor send a
    // control sequence to a terminal.
    for (const QChar c : refusal)
        EXPECT_GE(c.unicode(), 0x20) << refusal.toStdString();
}

} // namespace
