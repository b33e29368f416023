// SPDX-License-Identifier: GPL-3.0-or-later
// `boardctl serve` and the firmware's serial line, with the real bridge and BoardSim running the
// serial_chat image: a viewer that asks for the serial lines gets the boot text the simulation
// kept, sends a line and sees the answer, sees bytes that are not UTF-8 escaped, and is told when
// its text cannot be sent; a viewer that did not ask gets no serial lines.

#include "tests/common/BoardSimProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr int DEADLINE_MS = 20000;
const std::string CHAT_ELF = std::string(MACHINE_IMAGES_DIR) + "/serial_chat.elf";

// A page's socket: every serial line it was sent, in order, and the last state.
struct Viewer
{
    explicit Viewer(const QString &pageUrl) : socket(pageUrl.chopped(1))
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            state = QJsonDocument::fromJson(text.toUtf8()).object();
            ++states;
            if (!state.contains("serial"))
                return;
            sawSerial = true;
            const QJsonObject serial = state.value("serial").toObject();
            for (const QJsonValue &line : serial.value("lines").toArray())
                lines << line.toString();
            partial = serial.value("partial").toString();
            problem = serial.value("problem").toString();
        });
        socket.open(QUrl(QString(pageUrl).replace("http:", "ws:") + "socket"));
    }
    void send(const QJsonObject &message) { socket.sendTextMessage(QJsonDocument(message).toJson(QJsonDocument::Compact)); }
    bool has(const QString &line) { return QTest::qWaitFor([&] { return lines.contains(line); }, DEADLINE_MS); }

    QWebSocket socket;
    QJsonObject state;
    int states = 0;
    bool sawSerial = false;
    QStringList lines;
    QString partial;
    QString problem;
};

class ServeSerialTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }
    std::unique_ptr<ChildProcess> serve(const std::string &tokenFolder)
    {
        return std::make_unique<ChildProcess>(testsupport::ChildSpec{
            BOARDCTL_PATH, {"serve", "--listen", "127.0.0.1:0"}, dir.path(),
            {{"VELMORA_SIMTOKEN_DIR", tokenFolder}, {"VELMORA_SIM_PID", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}}});
    }
    static QString urlOf(ChildProcess &server)
    {
        const std::optional<std::string> line = server.out().waitForLine("boardctl: the board is at ");
        if (!line)
            return QString();
        return QRegularExpression(QStringLiteral("(http\\S+)")).match(QString::fromStdString(*line)).captured(1);
    }

    testsupport::TemporaryDirectory dir{"web-serial"};
};

TEST_F(ServeSerialTest, AViewerSeesTheLineAndSendsToIt)
{
    const std::string tokens = dir.folder("tokens");
    testsupport::BoardSimProcess sim(tokens, dir.folder("sim"), {"--firmware", CHAT_ELF});
    ASSERT_TRUE(sim.ready());
    auto server = serve(tokens);
    const QString url = urlOf(*server);
    ASSERT_FALSE(url.isEmpty()) << server->err().text();

    Viewer plain(url);
    Viewer viewer(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.states > 0; }, DEADLINE_MS));
    viewer.send({{"type", "serial-view"}, {"on", true}});
    // The boot text, kept by the simulation until the server's session asked for the line.
    ASSERT_TRUE(viewer.has("READY")) << server->err().text();
    viewer.send({{"type", "serial"}, {"text", "echo hello page\n"}});
    EXPECT_TRUE(viewer.has("hello page"));
    viewer.send({{"type", "serial"}, {"text", "bytes\n"}});
    EXPECT_TRUE(viewer.has("\\xff\\xfe\\x00raw\\xc3"));
    viewer.send({{"type", "serial"}, {"text", "partial\n"}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.partial == "no line end yet"; }, DEADLINE_MS));
    // The line is there: no problem is shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.problem.isEmpty(); }, DEADLINE_MS)) << viewer.problem.toStdString();
    // Still connected: good messages close nothing.
    EXPECT_EQ(viewer.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_GT(plain.states, 0);
    EXPECT_FALSE(plain.sawSerial);
}

TEST_F(ServeSerialTest, TextThatCannotBeSentIsSaidAndBadTextClosesTheSocket)
{
    // No simulation at all: the viewer is told why its text was not sent, and stays.
    auto server = serve(dir.folder("empty-tokens"));
    const QString url = urlOf(*server);
    ASSERT_FALSE(url.isEmpty()) << server->err().text();
    Viewer viewer(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.states > 0; }, DEADLINE_MS));
    viewer.send({{"type", "serial-view"}, {"on", true}});
    viewer.send({{"type", "serial"}, {"text", "hello\n"}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.problem.contains("not sent: no serial line"); }, DEADLINE_MS))
        << viewer.problem.toStdString();
    EXPECT_EQ(viewer.socket.state(), QAbstractSocket::ConnectedState);
    // Text over the limit is a message the page never sends: refused like any other.
    QString closeReason;
    QObject::connect(&viewer.socket, &QWebSocket::disconnected, [&] { closeReason = viewer.socket.closeReason(); });
    viewer.send({{"type", "serial"}, {"text", QString(2000, 'a')}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.socket.state() == QAbstractSocket::UnconnectedState; }, DEADLINE_MS));
    EXPECT_TRUE(closeReason.contains("1 to 1024 bytes of text, not 2000")) << closeReason.toStdString();
}

} // namespace
