// SPDX-License-Identifier: GPL-3.0-or-later
// The server with real WebSocket clients on loopback: the board's lines come from the test, the
// inputs the viewers cause are collected instead of going to a bridge. (The whole program against
// hostile clients: ServeSecurityTest.)

#include "web/BoardFeed.h"
#include "web/BoardServer.h"
#include "web/Listener.h"
#include "web/ViewerHub.h"

#include "board/PortEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "tests/web/RawClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Waits end as soon as their condition holds, so this long limit costs time only in a test that is
// about to fail.
constexpr int DEADLINE_MS = 20000;
const QByteArray TOKEN = "00112233445566778899aabbccddeeff";

// A browser's side of one socket: every state it was sent, and how its socket ended.
class TestViewer
{
public:
    // The origin given to the socket becomes the Origin header of its handshake, which the server
    // checks. The handlers are connected before open(), so the first state and an early refusal
    // are both recorded.
    TestViewer(const QString &origin, const QUrl &url) : m_socket(origin)
    {
        // Text that is not a JSON object is kept as an empty object, so it still counts as a frame
        // in tests that count them.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_states.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
            m_closed = true;
            m_closeCode = m_socket.closeCode();
            m_closeReason = m_socket.closeReason();
        });
        // A handshake the server refuses ends in an error, with no close frame.
        QObject::connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [this](QAbstractSocket::SocketError) {
            // Only an error that leaves the socket unconnected counts as an end. The close code
            // and reason keep their defaults here, since no close frame brought any.
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                m_closed = true;
        });
        m_socket.open(url);
    }

    // A refused handshake never reaches the connected state, so this then waits out the whole
    // deadline. Tests that expect a refusal use waitClosed() instead.
    bool waitOpen() { return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, DEADLINE_MS); }
    bool waitClosed() { return QTest::qWaitFor([this] { return m_closed; }, DEADLINE_MS); }
    // Waits until the latest state satisfies `holds`.
    template <typename Holds>
    bool waitState(Holds holds)
    {
        // Only the newest state is looked at. A state that held briefly and was replaced before
        // the next check is missed, so tests wait for conditions that last. A condition that
        // already holds returns at once, without waiting for a new frame.
        return QTest::qWaitFor([&] { return !m_states.empty() && holds(m_states.back()); }, DEADLINE_MS);
    }
    void send(const QString &text) { m_socket.sendTextMessage(text); }
    void close() { m_socket.close(); }

    const std::vector<QJsonObject> &states() const { return m_states; }
    bool closed() const { return m_closed; }
    QWebSocketProtocol::CloseCode closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    std::vector<QJsonObject> m_states;
    bool m_closed = false;
    QWebSocketProtocol::CloseCode m_closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString m_closeReason;
};

// Joins the left and the right digit, so "0" and "3" give "03". A state without exactly two digits
// gives an empty string, which makes a comparison fail instead of reading past the array.
QString digitsOf(const QJsonObject &state)
{
    const QJsonArray digits = state.value("digits").toArray();
    return digits.size() == 2 ? digits[0].toObject().value("text").toString() + digits[1].toObject().value("text").toString()
                              : QString();
}

class ServerTest : public ::testing::Test
{
protected:
    // The hub's callback appends here and the hub refers to the feed, so both are declared before
    // it. Members are destroyed in reverse order, which keeps them alive for as long as the hub
    // is.
    std::vector<std::string> posted; // the bridge's input lines the viewers caused
    web::BoardFeed feed;
    // Each input is turned into the text line a bridge would read, such as "0:$FFFFFF2F", and
    // reported as delivered. Tests can then compare both the order and the exact values.
    web::ViewerHub hub{feed, [this](int port, std::uint32_t value) {
                           posted.push_back(board::relayInputLine(port, value));
                           return true;
                       }};
    std::unique_ptr<web::BoardServer> server;
    quint16 port = 0;

    // Port 0 lets the system pick a free port, so tests do not collide; the real number is known
    // only after listen(). An ASSERT that fails here leaves only this helper, not the test that
    // called it.
    void start(const QByteArray &token = QByteArray())
    {
        server = std::make_unique<web::BoardServer>(web::AccessPolicy(token, false), hub);
        QString error;
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        port = server->serverPort();
    }
    void TearDown() override
    {
        // The viewers are closed while the server still exists. The hub, a member of the fixture,
        // outlives the server that was given a reference to it.
        hub.closeAll();
        server.reset();
    }

    // Must name the port the server really listens on: the same host with another port is a
    // foreign origin, as AForeignOriginIsRefused checks. Valid only after start().
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QUrl socketUrl(const QString &query = QString()) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/socket%2").arg(port).arg(query));
    }
    std::unique_ptr<TestViewer> viewer(const QString &query = QString())
    {
        auto v = std::make_unique<TestViewer>(origin(), socketUrl(query));
        return v;
    }
    // The digits as BoardSim's firmware shows them: both ports' lines.
    void showDigits(std::uint32_t left, std::uint32_t right)
    {
        // Port 2 carries the left digit and port 3 the right one. They are two separate changes
        // for the feed, so between the two lines it holds a new left digit with an old right one.
        feed.takeLine("2:$" + hex(left));
        feed.takeLine("3:$" + hex(right));
    }
    static std::string hex(std::uint32_t value)
    {
        // Eight hex digits and the ending zero. A 32-bit value never needs more, and smaller ones
        // are padded, so the text always has the full width.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", value);
        return text;
    }
    // HTTP status, headers and body of one GET.
    struct Reply
    {
        // Stays 0 when no HTTP answer came at all, since the missing attribute converts to 0. That
        // differs from every real status a test expects.
        int status = 0;
        QByteArray body;
        QByteArray setCookie;
        QByteArray contentType;
    };
    Reply get(const QString &pathAndQuery, const QByteArray &cookie = QByteArray())
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery)));
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        // Declared after the manager so that it is destroyed first; the manager owns its replies
        // and would otherwise delete this one as well. An error status such as 404 also finishes
        // the reply, so the wait does not depend on success.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, DEADLINE_MS)) << pathAndQuery.toStdString();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                reply->rawHeader("Set-Cookie"), reply->rawHeader("Content-Type")};
    }
};

// A clear bit lights a segment: C0 clears bits 0 to 5, the ring of the "0", and B0 clears bits 0
// to 3 and 6, the "3".
constexpr std::uint32_t ZERO = 0xFFFFFFC0u;  // "0"
constexpr std::uint32_t THREE = 0xFFFFFFB0u; // "3"

TEST_F(ServerTest, SeveralViewersSeeTheSameStateAndDriveOneBoard)
{
    start();
    auto a = viewer();
    auto b = viewer();
    ASSERT_TRUE(a->waitOpen() && b->waitOpen());
    feed.takeLine("Connected to simulation (PID 77, host lab).");
    showDigits(ZERO, THREE);
    // Both viewers must have the board's state before any input is sent, so later waits can only
    // be met by the inputs.
    for (TestViewer *v : {a.get(), b.get()})
        ASSERT_TRUE(v->waitState([](const QJsonObject &s) {
            return digitsOf(s) == "03" && s.value("link").toObject().value("text") == "connected to simulation PID 77";
        }));

    a->send(R"({"type":"tact","switch":1,"pressed":true})");
    // Messages on two sockets have no order between them. Waiting until both viewers see the press
    // makes sure it was handled before b's messages, which the exact order of the posted lines
    // relies on.
    for (TestViewer *v : {a.get(), b.get()})
        ASSERT_TRUE(v->waitState([](const QJsonObject &s) { return s.value("tact").toArray().at(0).toBool(); }));
    b->send(R"({"type":"dip","switch":1,"on":true})");
    // Five messages are sent in this test but four lines are posted: this release changes nothing
    // on the board, so it must leave no line.
    b->send(R"({"type":"tact","switch":1,"pressed":false})"); // a still holds it
    b->send(R"({"type":"tact","switch":3,"pressed":true})");
    for (TestViewer *v : {a.get(), b.get()})
        ASSERT_TRUE(v->waitState([](const QJsonObject &s) {
            const QJsonArray tact = s.value("tact").toArray();
            return s.value("dip").toArray().at(0).toBool() && tact.at(0).toBool() && tact.at(2).toBool();
        }));
    // Port 0 rests at 3F in its low byte. "1" down clears bit 4 for 2F, "3" down sets bit 6 for
    // 6F, and this release sets bit 4 again for 7F, with "3" still held.
    a->send(R"({"type":"tact","switch":1,"pressed":false})");
    ASSERT_TRUE(b->waitState([](const QJsonObject &s) { return !s.value("tact").toArray().at(0).toBool(); }));
    // In the order they came: "1" down, DIP 1 on (bit 7), "3" down (active high), "1" up.
    EXPECT_EQ(posted, (std::vector<std::string>{"0:$FFFFFF2F", "4:$FFFFFF7F", "0:$FFFFFF6F", "0:$FFFFFF7F"}));
}

TEST_F(ServerTest, ALateJoinerGetsTheWholeStateFirst)
{
    start();
    feed.takeLine("Connected to simulation (PID 5, host lab).");
    showDigits(THREE, ZERO);
    // Bit 18 is the one clear bit, and the LED is active low, so this lights it.
    feed.takeLine("1:$fffbffff");
    auto early = viewer();
    ASSERT_TRUE(early->waitOpen());
    early->send(R"({"type":"dip","switch":8,"on":true})");
    // Shows that the hub has handled the switch before the second viewer joins; otherwise its
    // first state might rightly lack it.
    ASSERT_TRUE(early->waitState([](const QJsonObject &s) { return s.value("dip").toArray().at(7).toBool(); }));

    auto late = viewer();
    ASSERT_TRUE(late->waitState([](const QJsonObject &) { return true; }));
    // The first frame is tested, not the latest: a joiner must not have to piece the state
    // together from later ones. The digits and the LED came before any viewer was connected, the
    // DIP switch from another viewer.
    const QJsonObject first = late->states().front();
    EXPECT_EQ(digitsOf(first), "30");
    EXPECT_TRUE(first.value("led").toBool(false));
    EXPECT_TRUE(first.value("dip").toArray().at(7).toBool());
    EXPECT_EQ(first.value("link").toObject().value("state").toString(), "connected");
}

TEST_F(ServerTest, ABurstOfChangesIsCoalescedToTheLatestState)
{
    start();
    auto v = viewer();
    // The first state is taken before the burst, so the burst meets a viewer that is already being
    // served.
    ASSERT_TRUE(v->waitState([](const QJsonObject &) { return true; }));
    // The loop does not return to the event loop, so ten thousand lines reach the feed before the
    // viewer can read a frame.
    for (int i = 0; i < 5000; ++i)
        showDigits(ZERO, 0xFFFFFF00u | static_cast<std::uint32_t>(i & 0xFF));
    showDigits(ZERO, THREE);
    ASSERT_TRUE(v->waitState([](const QJsonObject &s) { return digitsOf(s) == "03"; }));
    // Far fewer frames than changes, and never one beyond the last.
    EXPECT_LT(v->states().size(), 100u);
    // Gives a stale frame that was still under way time to arrive and be noticed.
    QTest::qWait(100);
    EXPECT_EQ(digitsOf(v->states().back()), "03");
}

TEST_F(ServerTest, AViewerIsSentAFrameOnlyWhenWhatItIsShownChanges)
{
    start();
    feed.takeLine("Connected to simulation (PID 9, host lab).");
    showDigits(ZERO, THREE);
    auto plain = viewer();
    auto logged = viewer();
    ASSERT_TRUE(plain->waitState([](const QJsonObject &s) { return digitsOf(s) == "03"; }));
    ASSERT_TRUE(logged->waitOpen());
    logged->send(R"({"type":"view","log":true})");
    ASSERT_TRUE(logged->waitState([](const QJsonObject &s) { return s.contains("log"); }));
    // Counted only after both viewers are settled, so no frame from joining is taken for one
    // caused by the lines below.
    const std::size_t plainFrames = plain->states().size();

    // Lines that change nothing shown: the digits written again with the values they hold, and a
    // line of the bridge's own. Only the viewer with the log has news.
    for (int i = 0; i < 20; ++i) {
        showDigits(ZERO, THREE);
        feed.takeLine("a note from the bridge " + std::to_string(i));
        // Runs the event loop between rounds. Without it the twenty rounds could merge into one
        // update, and a needless frame for each would not show.
        QTest::qWait(5);
    }
    ASSERT_TRUE(logged->waitState([](const QJsonObject &s) {
        return s.value("log").toObject().value("lines").toArray().contains(QJsonValue("a note from the bridge 19"));
    }));
    // That no frame came can only be seen by waiting; the viewer with the log being done does not
    // prove the other has nothing under way.
    QTest::qWait(100);
    EXPECT_EQ(plain->states().size(), plainFrames);

    // A real change must still reach both, which shows that the silent viewer was idle and not cut
    // off.
    showDigits(THREE, ZERO);
    for (TestViewer *v : {plain.get(), logged.get()})
        ASSERT_TRUE(v->waitState([](const QJsonObject &s) { return digitsOf(s) == "30"; }));
}

TEST_F(ServerTest, TheLogGoesToViewersWhoAskAndSaysWhatWasSkipped)
{
    start();
    auto v = viewer();
    ASSERT_TRUE(v->waitOpen());
    feed.takeLine("before asking");
    v->send(R"({"type":"view","log":true})");
    // The second state is the answer to the request for the log. Only from then on is a new line
    // sure to count as one logged after asking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->states().size() >= 2; }, DEADLINE_MS));
    feed.takeLine("Hello from the bridge");
    ASSERT_TRUE(v->waitState([](const QJsonObject &s) {
        return s.value("log").toObject().value("lines").toArray().contains(QJsonValue("Hello from the bridge"));
    }));
    // Every frame is checked, since a line sent too early could be in an older one. Frames without
    // a log give an empty list and pass.
    for (const QJsonObject &s : v->states())
        EXPECT_FALSE(s.value("log").toObject().value("lines").toArray().contains(QJsonValue("before asking")));

    // More lines at once than the log keeps: the viewer is told how many it missed.
    for (int i = 0; i < 2500; ++i)
        feed.takeLine("line " + std::to_string(i));
    qint64 skipped = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray lines = v->states().back().value("log").toObject().value("lines").toArray();
            return !lines.isEmpty() && lines.last() == QJsonValue("line 2499");
        },
        DEADLINE_MS));
    // Summed over all frames, because the lines and the skipped counts may be spread over several.
    // A frame without a log adds 0 to both.
    std::size_t received = 0;
    for (const QJsonObject &s : v->states()) {
        skipped += s.value("log").toObject().value("skipped").toInteger();
        received += static_cast<std::size_t>(s.value("log").toObject().value("lines").toArray().size());
    }
    EXPECT_EQ(skipped, 1500);
    EXPECT_EQ(received, 1001u); // the hello and the last thousand
}

TEST_F(ServerTest, AStalledViewerCostsBoundedMemoryAndSlowsNoOne)
{
    start();
    auto active = viewer();
    ASSERT_TRUE(active->waitOpen());
    // A viewer that asks for the log and then never reads again.
    QTcpSocket stalled;
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.state() == QAbstractSocket::ConnectedState; }, DEADLINE_MS));
    // Qt stops reading from the system once it holds this much, so the connection fills up and the
    // server's data has to wait on the server's side. The handshake is written by hand because a
    // QWebSocket would go on reading.
    stalled.setReadBufferSize(4096);
    stalled.write(QStringLiteral("GET /socket HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\nOrigin: %2\r\n\r\n")
                      .arg(port)
                      .arg(origin())
                      .toLatin1());
    // The count rises only once the hub has taken the socket, so the frame below is not sent ahead
    // of the handshake's end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.viewerCount() == 2; }, DEADLINE_MS));
    // A masked text frame with a zero mask: {"type":"view","log":true}.
    const QByteArray ask = R"({"type":"view","log":true})";
    // 81 marks a complete text frame. The next byte holds the mask bit and the length, here 80 |
    // 1A = 9A for 26 bytes; this short form works up to 125 bytes.
    stalled.write(QByteArray("\x81") + char(0x80 | ask.size()) + QByteArray(4, '\0') + ask);

    // The board floods; the active viewer keeps up with it, frame by frame.
    qint64 mostQueued = 0;
    std::uint32_t value = 0;
    const std::size_t framesBefore = active->states().size();
    QElapsedTimer flooding;
    flooding.start();
    // Progress is measured in frames the active viewer received, not in rounds. The time limit
    // only stops a hang, and the assertion after the loop then fails.
    while (active->states().size() < framesBefore + 300 && flooding.elapsed() < 60000) {
        // The digit changes, so every frame has news for the active viewer; the long log lines
        // make the stalled viewer's frames big.
        for (int i = 0; i < 100; ++i) {
            feed.takeLine("3:$" + hex(0xFFFFFF00u | (++value & 0xFF)));
            feed.takeLine("a log line padded to make frames big, padded to make frames big " + std::to_string(i));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sampled after every turn of the event loop, because the peak could have drained by the
        // end. The margin of 256 KiB over STALL_BYTES leaves room for data queued as the limit is
        // crossed.
        mostQueued = std::max(mostQueued, hub.queuedBytes());
    }
    ASSERT_GE(active->states().size(), framesBefore + 300);
    showDigits(ZERO, THREE);
    ASSERT_TRUE(active->waitState([](const QJsonObject &s) { return digitsOf(s) == "03"; }));
    // The stalled viewer is kept, so the low figure does not come from dropping it.
    EXPECT_EQ(hub.viewerCount(), 2);
    // Without the bound some 300 frames of a thousand log lines would wait for the stalled one.
    EXPECT_LT(mostQueued, web::ViewerHub::STALL_BYTES + 256 * 1024) << mostQueued;
}

TEST_F(ServerTest, AForeignOriginIsRefused)
{
    start();
    // Another host, the right host with the wrong port, and the "null" that browsers send for
    // pages without an origin of their own.
    const QString origins[] = {QStringLiteral("http://evil.example"), QStringLiteral("http://127.0.0.1:%1").arg(port + 1),
                               QStringLiteral("null")};
    for (const QString &other : origins) {
        TestViewer v(other, socketUrl());
        ASSERT_TRUE(v.waitClosed()) << other.toStdString();
        EXPECT_TRUE(server->lastRefusal().contains("Origin")) << server->lastRefusal().toStdString();
        EXPECT_TRUE(v.states().empty()) << other.toStdString();
        // A press from a socket that was never accepted; the check after the loop shows that it
        // reached no board.
        v.send(R"({"type":"tact","switch":1,"pressed":true})");
    }
    QTest::qWait(50);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(hub.viewerCount(), 0);
}

TEST_F(ServerTest, OnlyThePagesPathsAreServed)
{
    start();
    const Reply page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith("text/html")) << page.contentType.toStdString();
    EXPECT_TRUE(page.body.contains("<html")) << page.body.left(200).toStdString();
    EXPECT_EQ(get("/index.html").body, page.body);
    // Paths must match as a whole: "/index.html" is served but not with a slash after it.
    // "/socket" is there only for a WebSocket handshake, so a plain GET gets 404 too.
    for (const char *path : {"/etc/passwd", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/page/index.html",
                             "/index.html/", "/socket", "/favicon.ico"})
        EXPECT_EQ(get(path).status, 404) << path;
}

TEST_F(ServerTest, WithATokenOnlyTheSocketNeedsIt)
{
    start(TOKEN);
    // The files hold no state: they are served to anyone, and no cookie carries the token.
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("/?token=") + TOKEN, QStringLiteral("/main.js")}) {
        const Reply page = get(path);
        EXPECT_EQ(page.status, 200) << path.toStdString();
        EXPECT_TRUE(page.setCookie.isEmpty()) << path.toStdString();
    }
    // A right token does not turn an unknown path into a different answer.
    EXPECT_EQ(get("/nothing?token=" + TOKEN).status, 404);

    TestViewer without(origin(), socketUrl());
    ASSERT_TRUE(without.waitClosed());
    EXPECT_TRUE(without.states().empty());
    // Checked before the next attempt, since lastRefusal() holds only the latest one.
    EXPECT_EQ(server->lastRefusal(), "wrong or missing access token");
    // The same length as the right token, with every 0 made a 1, so only the content can give it
    // away.
    TestViewer wrong(origin(), socketUrl("?token=" + QString(TOKEN).replace('0', '1')));
    ASSERT_TRUE(wrong.waitClosed());
    EXPECT_TRUE(wrong.states().empty());
    // A cookie, as another server on this host could set one, does not stand in for the token.
    QNetworkRequest withCookie(socketUrl());
    // Set to the right origin by hand, so that the missing token is the only thing left to refuse.
    withCookie.setRawHeader("Origin", origin().toLatin1());
    withCookie.setRawHeader("Cookie", "boardtoken=" + TOKEN);
    QWebSocket cookieViewer;
    bool cookieRefused = false;
    QObject::connect(&cookieViewer, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&](QAbstractSocket::SocketError) { cookieRefused = true; });
    cookieViewer.open(withCookie);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cookieRefused; }, DEADLINE_MS));

    auto right = viewer("?token=" + QString(TOKEN));
    ASSERT_TRUE(right->waitState([](const QJsonObject &s) { return s.value("type") == "state"; }));
    // The three refused sockets left nothing behind in the hub.
    EXPECT_EQ(hub.viewerCount(), 1);
}

TEST_F(ServerTest, ABadMessageClosesThatViewerAndPostsNothing)
{
    start();
    auto bystander = viewer();
    ASSERT_TRUE(bystander->waitOpen());
    // Each message is paired with a part of the reason it must be closed with. The empty reason of
    // the last one matches any text, so there only the closing and its code are tested.
    const std::pair<QString, const char *> BAD[] = {
        {"hello", "not JSON"},
        {R"({"type":"tact","switch":9,"pressed":true})", "from 1 to 4"},
        {R"({"type":"poke","port":0,"value":0})", "unknown type"},
        {QString(R"({"type":"dip","switch":1,"on":true,"x":")") + QString(5000, 'x') + "\"}", ""}, // over 4 KiB
    };
    // Every message gets a viewer of its own, because each one ends its socket.
    for (const auto &[text, reason] : BAD) {
        auto v = viewer();
        ASSERT_TRUE(v->waitOpen());
        v->send(text);
        ASSERT_TRUE(v->waitClosed()) << text.left(60).toStdString();
        // The recorded code starts as normal, so this also fails if the socket just broke off
        // without a close frame.
        EXPECT_NE(v->closeCode(), QWebSocketProtocol::CloseCodeNormal) << text.left(60).toStdString();
        EXPECT_TRUE(v->closeReason().contains(reason)) << v->closeReason().toStdString();
    }
    auto binary = viewer();
    ASSERT_TRUE(binary->waitOpen());
    // The content would be a valid press as text, so only the kind of frame can be the cause of
    // the refusal.
    binary->socket().sendBinaryMessage(R"({"type":"tact","switch":1,"pressed":true})");
    ASSERT_TRUE(binary->waitClosed());
    EXPECT_TRUE(binary->closeReason().contains("binary")) << binary->closeReason().toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(posted.empty());
    // One viewer's bad message must not touch the others.
    EXPECT_FALSE(bystander->closed());
    EXPECT_EQ(hub.viewerCount(), 1);
}

TEST_F(ServerTest, AFloodOfMessagesFromOneViewerIsCutOff)
{
    start();
    auto v = viewer();
    ASSERT_TRUE(v->waitOpen());
    // Switching back and forth makes each message after the first a real change, and each change
    // that is let through posts a line. The number of posted lines therefore measures how many
    // messages were accepted.
    for (int i = 0; i < 2000 && !v->closed(); ++i)
        v->send(QStringLiteral(R"({"type":"dip","switch":2,"on":%1})").arg(i % 2 ? "true" : "false"));
    ASSERT_TRUE(v->waitClosed());
    EXPECT_EQ(v->closeReason(), "too many messages");
    // The burst allowance plus five seconds at the steady rate, which leaves slack for a slow
    // machine; the 2000 messages are sent far faster than that.
    EXPECT_LE(posted.size(), static_cast<std::size_t>(web::ViewerHub::BURST_MESSAGES + web::ViewerHub::MESSAGES_PER_SECOND * 5));
}

TEST_F(ServerTest, AViewerThatLeavesLetsGoOfItsSwitches)
{
    start();
    auto stays = viewer();
    auto leaves = viewer();
    ASSERT_TRUE(stays->waitOpen() && leaves->waitOpen());
    leaves->send(R"({"type":"tact","switch":2,"pressed":true})");
    // The press must have been handled before the viewer leaves, or there would be nothing to let
    // go.
    ASSERT_TRUE(stays->waitState([](const QJsonObject &s) { return s.value("tact").toArray().at(1).toBool(); }));
    // No release is sent: the line that ends the press has to come from the hub as the socket
    // closes. Port 0 goes from 1F, with bit 5 clear for "2", back to its resting 3F.
    leaves->close();
    ASSERT_TRUE(stays->waitState([](const QJsonObject &s) { return !s.value("tact").toArray().at(1).toBool(); }));
    EXPECT_EQ(posted, (std::vector<std::string>{"0:$FFFFFF1F", "0:$FFFFFF3F"}));
}

TEST_F(ServerTest, EveryPressOfADipSwitchCountsHoweverFastTheyCome)
{
    start();
    auto v = viewer();
    ASSERT_TRUE(v->waitOpen());
    // Two presses of F2 before the answer to the first: on and off again, both posted.
    v->send(R"({"type":"toggle","switch":2})");
    // A toggle names no target value, so the switch is flipped from what the hub holds and not
    // from what the page last saw. For switch 2 that is bit 6: FF to BF and back to FF.
    v->send(R"({"type":"toggle","switch":2})");
    v->send(R"({"type":"toggle","switch":3})");
    // Messages on one socket are handled in order, so once the last one shows, both presses of
    // switch 2 are done.
    ASSERT_TRUE(v->waitState([](const QJsonObject &s) { return s.value("dip").toArray().at(2).toBool(); }));
    EXPECT_FALSE(v->states().back().value("dip").toArray().at(1).toBool());
    // DIP n is bit 8 - n of port 4, active low.
    EXPECT_EQ(posted, (std::vector<std::string>{"4:$FFFFFFBF", "4:$FFFFFFFF", "4:$FFFFFFDF"}));
}

TEST_F(ServerTest, ALogFrameStaysWithinItsBound)
{
    start();
    auto v = viewer();
    ASSERT_TRUE(v->waitOpen());
    v->send(R"({"type":"view","log":true})");
    // The log must be on before the lines come, or they would be neither sent nor counted as
    // skipped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->states().size() >= 2; }, DEADLINE_MS));
    // A thousand long lines at once (cut to 4 KiB each by the feed): more than a frame may hold.
    for (int i = 0; i < 1000; ++i)
        feed.takeLine("long " + std::to_string(i) + " " + std::string(10000, 'x'));
    qint64 skipped = 0;
    std::size_t received = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray lines = v->states().back().value("log").toObject().value("lines").toArray();
            return !lines.isEmpty() && lines.last().toString().startsWith("long 999 ");
        },
        DEADLINE_MS));
    for (const QJsonObject &s : v->states()) {
        const QJsonObject log = s.value("log").toObject();
        skipped += log.value("skipped").toInteger();
        received += static_cast<std::size_t>(log.value("lines").toArray().size());
        // The log limit is on the lines; the frame also carries the rest of the state and JSON's
        // own marks, hence twice the limit here.
        EXPECT_LE(QJsonDocument(s).toJson(QJsonDocument::Compact).size(), 2 * static_cast<qsizetype>(web::ViewerHub::LOG_BYTES_PER_FRAME));
        for (const QJsonValue &line : log.value("lines").toArray())
            EXPECT_LE(line.toString().size(), static_cast<qsizetype>(web::BoardFeed::MAX_LINE_BYTES + 3));
    }
    // What did not fit is counted, not lost without a word.
    EXPECT_EQ(static_cast<std::size_t>(skipped) + received, 1000u);
    // Makes sure the lines really were more than a frame holds; without this the sum above would
    // also be right if all had fitted.
    EXPECT_GT(skipped, 0);
    EXPECT_FALSE(v->closed());
}

TEST_F(ServerTest, AcceptingWithoutFileDescriptorsLeftDoesNotSpin)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes; with no descriptor left they report what is not there.
    GTEST_SKIP() << "not in the sanitizer build: its checks need free file descriptors";
#endif
    // Listening needs a descriptor of its own, so the server starts before the limit is lowered.
    start();
    // Connections the kernel has taken but the server not yet: then no descriptor is left for them.
    std::vector<std::unique_ptr<testsupport::RawClient>> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::make_unique<testsupport::RawClient>(port));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // The limit at the lowest free descriptor: no new one, but the event loop still polls those
    // it has (poll refuses more than the limit).
    const int lowestFree = ::dup(0);
    // dup() returns the lowest free number, and it is closed again at once. If that is 20, a limit
    // of 20 leaves 0 to 19 usable and refuses the next one.
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    std::vector<QString> refusals;
    // Connected before the limit is lowered, so the first failed accept is recorded as well.
    QObject::connect(server.get(), &web::BoardServer::connectionRefused, [&](const QString &r) { refusals.push_back(r); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // Runs the event loop for a second, in which the server finds the waiting connections and
    // cannot take them.
    QTest::qWait(1000);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // User and system time together: a loop on a failing accept would spend much of its time in
    // the kernel. The old limit is back before any check, so a failure does not leave later tests
    // without descriptors.
    const auto seconds = [](const rusage &u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // A few tries a second, not a loop on accept.
    EXPECT_LT(seconds(after) - seconds(before), 0.3);
    // Must stop the test when empty, because front() is used next.
    ASSERT_FALSE(refusals.empty());
    EXPECT_TRUE(refusals.front().contains("cannot accept")) << refusals.front().toStdString();
    // One try for each retry interval within the second, and two more for the first try and for
    // rounding.
    EXPECT_LE(refusals.size(), static_cast<std::size_t>(1000 / web::Listener::ACCEPT_RETRY_MS + 2));
    // With descriptors again, the waiting connections are taken and the server serves.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() >= 5; }, DEADLINE_MS));
    // A newcomer is served as well, so the server recovered fully and did not merely empty its
    // queue.
    auto v = viewer();
    EXPECT_TRUE(v->waitState([](const QJsonObject &s) { return s.value("type") == "state"; }));
}

} // namespace
