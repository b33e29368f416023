// SPDX-License-Identifier: GPL-3.0-or-later
// `boardctl serve` as a program: options that do not fit, the token on another address than
// loopback, TLS, an address in use and the end on SIGTERM. A stand-in bridge (`cat`) takes the
// bridge's place: these are about the server, not the board.

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/web/RawClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslError>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Bounds the waits that run the Qt event loop; waits for a process to exit take their own limit of
// 20 s.
constexpr int DEADLINE_MS = 20000;

class ServeCommandTest : public ::testing::Test
{
protected:
    // The fixture is built anew for each test, so the tests do not share tokens or files.
    testsupport::TemporaryDirectory dir{"web-serve"};

    // Starts boardctl with "serve" ahead of the given options. The environment puts the token
    // folder inside the temporary directory, names cat as the relay, and lets Qt run without a
    // display.
    std::unique_ptr<ChildProcess> serve(const std::vector<std::string> &options)
    {
        std::vector<std::string> arguments{"serve"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<ChildProcess>(testsupport::ChildSpec{
            BOARDCTL_PATH, arguments, dir.path(),
            {{"VELMORA_SIMTOKEN_DIR", dir.folder("tokens")}, {"BOARDPANEL_RELAY", "/bin/cat"},
             {"QT_QPA_PLATFORM", "offscreen"}}});
    }
    // The URL the server printed; empty when none came.
    static QString urlOf(ChildProcess &server)
    {
        // Waiting for this line also waits until the server is up. With port 0 the system picks
        // the port, and the tests learn it from this URL.
        const std::optional<std::string> line = server.out().waitForLine("boardctl: the board is at ");
        if (!line)
            return QString();
        return QRegularExpression(QStringLiteral("(http\\S+)")).match(QString::fromStdString(*line)).captured(1);
    }
    // The status line of the answer to a WebSocket handshake at /socket with this query, made as
    // the page at 127.0.0.1 makes it.
    static std::string socketStatus(quint16 port, const std::string &query)
    {
        testsupport::RawClient client(port);
        client.write(testsupport::webSocketHandshake(port, "/socket" + query, {}));
        if (!client.readUntil("\r\n"))
            return "no answer";
        // The first 12 characters are the version and the code, as in "HTTP/1.1 403"; the phrase
        // after them is left out.
        return client.received().substr(0, 12);
    }
    // Gives 0 when no HTTP answer came, since the status attribute is then unset and converts to
    // 0.
    static int getStatus(const QUrl &url, bool ignoreSslErrors = false)
    {
        // Declared before the reply, so that it is destroyed after it; the manager is the reply's
        // parent and would otherwise delete it first.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        if (ignoreSslErrors)
            QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                             [&reply](const QList<QSslError> &) { reply->ignoreSslErrors(); });
        // The wait runs the event loop, without which the request would make no progress.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, DEADLINE_MS)) << url.toString().toStdString();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
};

TEST_F(ServeCommandTest, OptionsThatDoNotFitAreRefusedBeforeAnythingStarts)
{
    ASSERT_TRUE(dir.valid());
    const struct
    {
        // Code 2 goes with options that are refused, an unreadable token file among them; an
        // unreadable certificate gives 1.
        std::vector<std::string> options;
        int code;
        const char *message;
    } CASES[] = {
        {{"--listen", "example.org:80"}, 2, "IP address or localhost"},
        {{"--listen", "127.0.0.1:99999"}, 2, "from 0 to 65535"},
        {{"--listen"}, 2, "--listen needs a value"},
        {{"--tls-cert", "cert.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--token-file", "missing"}, 2, "cannot read the token file"},
        {{"--tls-cert", "missing.pem", "--tls-key", "missing.pem"}, 1, "cannot read the certificate"},
        {{"--vcd", "x.vcd"}, 2, "unknown option \"--vcd\" for serve"},
    };
    for (const auto &c : CASES) {
        auto server = serve(c.options);
        const std::optional<int> code = server->waitExit(20s);
        ASSERT_TRUE(code) << c.message;
        // The exit can come before the last of its output has been read.
        ASSERT_TRUE(server->err().waitForEnd() && server->out().waitForEnd()) << c.message;
        EXPECT_EQ(*code, c.code) << c.message;
        EXPECT_NE(server->err().text().find(c.message), std::string::npos) << server->err().text();
        // The URL is printed on standard output, so an empty one shows that no address was
        // announced.
        EXPECT_TRUE(server->out().text().empty()) << server->out().text();
    }
}

TEST_F(ServeCommandTest, AnotherAddressThanLoopbackNeedsTheToken)
{
    ASSERT_TRUE(dir.valid());
    auto server = serve({"--listen", "0.0.0.0:0"});
    const QString url = urlOf(*server);
    // Captures the port and the token. The token must be exactly 32 lower-case hex digits and
    // stand after the #, in the fragment, which browsers do not send to a server.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^http://[^:/]+:(\\d+)/#token=([0-9a-f]{32})$")).match(url);
    ASSERT_TRUE(match.hasMatch()) << url.toStdString() << server->err().text();
    const quint16 port = static_cast<quint16>(match.captured(1).toUInt());
    const std::string token = match.captured(2).toStdString();
    // The page is anyone's; its socket is not.
    EXPECT_EQ(getStatus(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))), 200);
    EXPECT_EQ(socketStatus(port, ""), "HTTP/1.1 403");
    // One digit changed, whatever the random token holds.
    std::string wrong = token;
    // Turns a leading 0 into 1 and anything else into 0. The result always differs from the token,
    // yet keeps its length and alphabet, so only the comparison itself can refuse it.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(socketStatus(port, "?token=" + wrong), "HTTP/1.1 403");
    EXPECT_EQ(socketStatus(port, "?token=" + token), "HTTP/1.1 101");

    // A token of the user's own, also on loopback.
    std::ofstream(dir.path() + "/token") << "my-own-token-0123456789\n";
    // The file was closed at the end of the statement above, so the server finds it complete. Its
    // final newline is not part of the token, as the URL and the accepted handshake show.
    auto own = serve({"--listen", "127.0.0.1:0", "--token-file", dir.path() + "/token"});
    const QString ownUrl = urlOf(*own);
    EXPECT_TRUE(ownUrl.endsWith("/#token=my-own-token-0123456789")) << ownUrl.toStdString();
    const auto ownPort = static_cast<quint16>(QUrl(ownUrl).port());
    // Giving a token file turns the check on for loopback too.
    EXPECT_EQ(socketStatus(ownPort, ""), "HTTP/1.1 403");
    EXPECT_EQ(socketStatus(ownPort, "?token=my-own-token-0123456789"), "HTTP/1.1 101");
}

TEST_F(ServeCommandTest, TlsServesThePageAndTheSocket)
{
    ASSERT_TRUE(dir.valid());
    auto server = serve({"--listen", "127.0.0.1:0", "--tls-cert", WEB_TEST_DATA "/test-cert.pem", "--tls-key",
                         WEB_TEST_DATA "/test-key.pem"});
    const QString url = urlOf(*server);
    ASSERT_TRUE(url.startsWith("https://127.0.0.1:")) << url.toStdString() << server->err().text();
    EXPECT_EQ(getStatus(QUrl(url), true), 200);
    EXPECT_EQ(getStatus(QUrl(QString(url).replace("https:", "http:"))), 0); // no plain HTTP on that port

    const QUrl socketUrl(QString(url).replace("https:", "wss:") + "socket");
    QWebSocket viewer(url.chopped(1)); // the page's origin: https://127.0.0.1:PORT
    QObject::connect(&viewer, &QWebSocket::sslErrors, &viewer, [&viewer](const QList<QSslError> &) { viewer.ignoreSslErrors(); });
    QJsonObject state;
    QObject::connect(&viewer, &QWebSocket::textMessageReceived,
                     [&state](const QString &text) { state = QJsonDocument::fromJson(text.toUtf8()).object(); });
    // Opened only after the handlers are connected, so neither the certificate errors nor the
    // first message can be missed.
    viewer.open(socketUrl);
    // The viewer sends nothing: the server has to send the state on its own once the socket is
    // open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.value("type") == "state"; }, DEADLINE_MS));
    viewer.close();
}

TEST_F(ServeCommandTest, AnAddressInUseFailsAndSigtermEndsTheServer)
{
    ASSERT_TRUE(dir.valid());
    auto first = serve({"--listen", "127.0.0.1:0"});
    // The URL shows that the first server is already listening; without this wait the second could
    // win the port.
    const QString url = urlOf(*first);
    ASSERT_FALSE(url.isEmpty()) << first->err().text();
    const std::string port = QUrl(url).port() > 0 ? std::to_string(QUrl(url).port()) : "";
    auto second = serve({"--listen", "127.0.0.1:" + port});
    const std::optional<int> code = second->waitExit(20s);
    ASSERT_TRUE(code);
    ASSERT_TRUE(second->err().waitForEnd());
    EXPECT_EQ(*code, 1);
    EXPECT_NE(second->err().text().find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second->err().text();

    first->kill(SIGTERM);
    const std::optional<int> ended = first->waitExit(20s);
    ASSERT_TRUE(ended);
    // A code of 0 means the server caught the signal and finished in order; the default action of
    // SIGTERM would have killed it.
    EXPECT_EQ(*ended, 0) << first->err().text();
}

} // namespace
