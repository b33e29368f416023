// `boardctl serve` as a program: options that do not fit, the token on another address than
// loopback, TLS, an address in use and the end on SIGTERM. A stand-in bridge (`cat`) takes the
// bridge's place: these are about the server, not the board.

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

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

constexpr int DEADLINE_MS = 20000;

class ServeCommandTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory dir{"web-serve"};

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
        const std::optional<std::string> line = server.out().waitForLine("boardctl: the board is at ");
        if (!line)
            return QString();
        return QRegularExpression(QStringLiteral("(http\\S+)")).match(QString::fromStdString(*line)).captured(1);
    }
    static int getStatus(const QUrl &url, bool ignoreSslErrors = false)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        if (ignoreSslErrors)
            QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                             [&reply](const QList<QSslError> &) { reply->ignoreSslErrors(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, DEADLINE_MS)) << url.toString().toStdString();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
};

TEST_F(ServeCommandTest, OptionsThatDoNotFitAreRefusedBeforeAnythingStarts)
{
    ASSERT_TRUE(dir.valid());
    const struct
    {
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
        EXPECT_TRUE(server->out().text().empty()) << server->out().text();
    }
}

TEST_F(ServeCommandTest, AnotherAddressThanLoopbackNeedsTheToken)
{
    ASSERT_TRUE(dir.valid());
    auto server = serve({"--listen", "0.0.0.0:0"});
    const QString url = urlOf(*server);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^http://[^:/]+:(\\d+)/\\?token=([0-9a-f]{32})$")).match(url);
    ASSERT_TRUE(match.hasMatch()) << url.toStdString() << server->err().text();
    const QString port = match.captured(1);
    const QString token = match.captured(2);
    EXPECT_EQ(getStatus(QUrl("http://127.0.0.1:" + port + "/")), 403);
    // One digit changed, whatever the random token holds.
    QString wrong = token;
    wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    EXPECT_EQ(getStatus(QUrl("http://127.0.0.1:" + port + "/?token=" + wrong)), 403);
    EXPECT_EQ(getStatus(QUrl("http://127.0.0.1:" + port + "/?token=" + token)), 200);

    // A token of the user's own, also on loopback.
    std::ofstream(dir.path() + "/token") << "my-own-token-0123456789\n";
    auto own = serve({"--listen", "127.0.0.1:0", "--token-file", dir.path() + "/token"});
    const QString ownUrl = urlOf(*own);
    EXPECT_TRUE(ownUrl.endsWith("/?token=my-own-token-0123456789")) << ownUrl.toStdString();
    EXPECT_EQ(getStatus(QUrl(ownUrl.left(ownUrl.indexOf('?')))), 403);
    EXPECT_EQ(getStatus(QUrl(ownUrl)), 200);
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
    viewer.open(socketUrl);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.value("type") == "state"; }, DEADLINE_MS));
    viewer.close();
}

TEST_F(ServeCommandTest, AnAddressInUseFailsAndSigtermEndsTheServer)
{
    ASSERT_TRUE(dir.valid());
    auto first = serve({"--listen", "127.0.0.1:0"});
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
    EXPECT_EQ(*ended, 0) << first->err().text();
}

} // namespace
