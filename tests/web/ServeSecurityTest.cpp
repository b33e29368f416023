// SPDX-License-Identifier: GPL-3.0-or-later
// `boardctl serve` as an attacker or a broken client meets it, on loopback against the real
// program: slow and hostile connections, many connections, framing, the token's reach, the log,
// HEAD, refused handshakes, many viewers and a flood of input, a bridge that does not read, a
// TLS key that does not fit its certificate and frames a client must not send. The server's
// memory is its resident set from /proc; its peak is reset before each case.

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/web/RawClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::RawClient;
using Clock = std::chrono::steady_clock;

constexpr int DEADLINE_MS = 20000;
// The server closes a hostile connection within a few seconds (5 s for a request's head or an
// answer that does not move); this leaves a loaded machine room.
constexpr auto CLOSED_WITHIN = 15s;
// What one hostile connection may add to the server's peak resident memory.
constexpr long MEMORY_BOUND_KB = 48 * 1024;

long procStatusKb(pid_t pid, const std::string &key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// The peak resident set (VmHWM) starts again from the current one.
void resetPeakMemory(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5\n";
}

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int openFiles(pid_t pid)
{
    int count = 0;
    if (DIR *dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent *entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

// "Max open files" of /proc/PID/limits: soft and hard.
std::pair<std::string, std::string> openFileLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(14));
            std::string soft, hard;
            words >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

// The test's own share of file descriptors, for a thousand connections.
void raiseOwnOpenFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A browser's side of one socket: the states it was sent.
class Viewer
{
public:
    Viewer(const QUrl &url, const QString &origin) : m_socket(origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_last = QJsonDocument::fromJson(text.toUtf8()).object();
            ++m_states;
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_closed = true; });
        m_socket.open(url);
    }
    bool waitState() { return QTest::qWaitFor([this] { return m_states > 0; }, DEADLINE_MS); }
    bool dip(int n) const { return m_last.value("dip").toArray().at(n - 1).toBool(); }
    int states() const { return m_states; }
    bool closed() const { return m_closed; }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QJsonObject m_last;
    int m_states = 0;
    bool m_closed = false;
};

class ServeSecurityTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory dir{"web-security"};
    std::unique_ptr<ChildProcess> server;
    quint16 port = 0;
    QString token;
    bool tls = false;

    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // boardctl serve on 127.0.0.1, a free port, with `cat` for the bridge unless told otherwise;
    // `shell` runs before it in the same process (ulimit).
    void startServer(const std::vector<std::string> &options = {}, testsupport::ChildSpec::Environment environment = {},
                     const std::string &shell = {})
    {
        std::vector<std::string> arguments{"serve", "--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        environment.emplace("VELMORA_SIMTOKEN_DIR", dir.folder("tokens"));
        environment.emplace("BOARDPANEL_RELAY", "/bin/cat");
        environment.emplace("QT_QPA_PLATFORM", "offscreen");
        testsupport::ChildSpec launch{BOARDCTL_PATH, arguments, dir.path(), environment};
        if (!shell.empty()) {
            launch.program = "/bin/sh";
            launch.arguments.insert(launch.arguments.begin(), {"-c", shell + " && exec \"$0\" \"$@\"", BOARDCTL_PATH});
        }
        server = std::make_unique<ChildProcess>(launch);
        const std::optional<std::string> line = server->out().waitForLine("boardctl: the board is at ");
        ASSERT_TRUE(line) << server->err().text();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("(https?)://[^:/]+:(\\d+)/(?:[#?]token=([A-Za-z0-9_-]+))?"))
                .match(QString::fromStdString(*line));
        ASSERT_TRUE(match.hasMatch()) << *line;
        tls = match.captured(1) == "https";
        port = static_cast<quint16>(match.captured(2).toUInt());
        token = match.captured(3);
        printedUrl = QString::fromStdString(*line);
    }
    QString printedUrl;

    QString origin() const { return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port); }
    QUrl socketUrl() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/socket%3")
                        .arg(tls ? "wss" : "ws")
                        .arg(port)
                        .arg(token.isEmpty() ? QString() : "?token=" + token));
    }
    std::unique_ptr<Viewer> viewer()
    {
        auto v = std::make_unique<Viewer>(socketUrl(), origin());
        if (tls)
            QObject::connect(&v->socket(), &QWebSocket::sslErrors, &v->socket(),
                             [s = &v->socket()](const QList<QSslError> &) { s->ignoreSslErrors(); });
        return v;
    }
    std::string handshake(const std::string &target = "/socket") const
    {
        return testsupport::webSocketHandshake(port, target, {});
    }

    // The board answers: `driver` turns DIP switch 8 over and `watcher` sees it.
    bool boardAnswers(Viewer &driver, Viewer &watcher)
    {
        const bool on = !watcher.dip(8);
        driver.socket().sendTextMessage(QStringLiteral(R"({"type":"dip","switch":8,"on":%1})").arg(on ? "true" : "false"));
        return QTest::qWaitFor([&] { return watcher.dip(8) == on; }, 10000);
    }

    // Runs `attack` on a thread of its own while the board keeps answering two viewers.
    struct Outcome
    {
        bool closed = false;
        double seconds = 0;
        long growthKb = 0;
        int answers = 0;
        bool alwaysAnswered = true;
    };
    Outcome underAttack(const std::function<bool()> &attack, Viewer &driver, Viewer &watcher)
    {
        Outcome outcome;
        resetPeakMemory(server->pid());
        const long before = procStatusKb(server->pid(), "VmHWM:");
        std::atomic<bool> done{false};
        const Clock::time_point start = Clock::now();
        std::thread attacker([&] {
            outcome.closed = attack();
            outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            done = true;
        });
        while (!done) {
            if (!boardAnswers(driver, watcher))
                outcome.alwaysAnswered = false;
            ++outcome.answers;
            QTest::qWait(200);
        }
        attacker.join();
        outcome.growthKb = procStatusKb(server->pid(), "VmHWM:") - before;
        return outcome;
    }
};

// Writes `piece` again and again until the server ends the connection (true) or `limit` bytes
// or CLOSED_WITHIN have gone by (false).
bool writeUntilClosed(RawClient &client, const std::string &first, const std::string &piece, std::size_t limit)
{
    const Clock::time_point deadline = Clock::now() + CLOSED_WITHIN;
    if (client.write(first, CLOSED_WITHIN) == RawClient::Write::Closed)
        return true;
    std::size_t written = first.size();
    while (written < limit && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const RawClient::Write result = client.write(piece, left);
        if (result == RawClient::Write::Closed)
            return true;
        written += piece.size();
    }
    return client.waitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - Clock::now(), Clock::duration(0))));
}

TEST_F(ServeSecurityTest, SlowAndHostileConnectionsAreClosedAndCostBoundedMemory)
{
    startServer();
    auto watcher = viewer();
    auto driver = viewer();
    ASSERT_TRUE(watcher->waitState() && driver->waitState()) << server->err().text();
    ASSERT_TRUE(boardAnswers(*driver, *watcher));
    const int filesBefore = openFiles(server->pid());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";

    const struct
    {
        const char *name;
        std::function<bool()> attack;
    } CASES[] = {
        {"endless header",
         [&] {
             RawClient client(port);
             return writeUntilClosed(client, "GET / HTTP/1.1\r\n" + host, filler, 64u << 20);
         }},
        {"endless body",
         [&] {
             RawClient client(port);
             return writeUntilClosed(client, "POST / HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 1000000000\r\n\r\n",
                                     std::string(65536, 'b'), 64u << 20);
         }},
        {"endless chunked body",
         [&] {
             RawClient client(port);
             return writeUntilClosed(client, "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
                                     "10000\r\n" + std::string(65536, 'c') + "\r\n", 64u << 20);
         }},
        {"header a byte at a time",
         [&] {
             RawClient client(port);
             const std::string request = "GET / HTTP/1.1\r\n" + host + "X-Slow: " + std::string(10000, 's');
             const Clock::time_point deadline = Clock::now() + CLOSED_WITHIN;
             for (std::size_t i = 0; i < request.size() && Clock::now() < deadline; ++i) {
                 if (client.write(request.substr(i, 1), 1s) == RawClient::Write::Closed)
                     return true;
                 std::this_thread::sleep_for(100ms);
             }
             return false;
         }},
        {"idle socket",
         [&] {
             RawClient client(port);
             return client.connected() && client.waitClosed(CLOSED_WITHIN);
         }},
        {"idle after a request",
         [&] {
             // A kept-alive connection is closed once idle for 15 s.
             RawClient client(port);
             client.write("GET /style.css HTTP/1.1\r\n" + host + "\r\n");
             return client.readUntil("}") && client.readToEnd(CLOSED_WITHIN + 15s);
         }},
        {"unread pipelined requests",
         [&] {
             RawClient client(port, "127.0.0.1", 4096);
             std::string requests;
             for (int i = 0; i < 100; ++i)
                 requests += "GET /board.png HTTP/1.1\r\n" + host + "\r\n";
             return writeUntilClosed(client, requests, requests, 400u << 10);
         }},
        {"unread pings",
         [&] {
             RawClient client(port, "127.0.0.1", 4096);
             if (client.write(handshake()) != RawClient::Write::Done || !client.readUntil("\r\n\r\n"))
                 return false;
             std::string pings;
             for (int i = 0; i < 100; ++i)
                 pings += testsupport::clientFrame(0x9, std::string(125, 'p'));
             return writeUntilClosed(client, pings, pings, 32u << 20);
         }},
    };
    for (const auto &c : CASES) {
        const Outcome outcome = underAttack(c.attack, *driver, *watcher);
        std::cout << c.name << ": closed " << outcome.closed << " after " << outcome.seconds << " s, peak memory +"
                  << outcome.growthKb << " KiB, the board answered " << outcome.answers << " times" << std::endl;
        EXPECT_TRUE(outcome.closed) << c.name;
        EXPECT_LT(outcome.growthKb, MEMORY_BOUND_KB) << c.name;
        EXPECT_TRUE(outcome.alwaysAnswered) << c.name;
        EXPECT_FALSE(watcher->closed() || driver->closed()) << c.name;
    }
    // Nothing of them stays open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openFiles(server->pid()) <= filesBefore; }, DEADLINE_MS))
        << openFiles(server->pid()) << " files open, " << filesBefore << " before";
}

TEST_F(ServeSecurityTest, ThousandsOfIdleConnectionsFromOneAddressLockNobodyOut)
{
    raiseOwnOpenFileLimit();
    // A low soft limit, as on many desktops; the server raises it to the hard one.
    startServer({}, {}, "ulimit -Sn 256");
    const auto [soft, hard] = openFileLimits(server->pid());
    EXPECT_EQ(soft, hard);

    // As many as the kernel lets connect within a while: a server that stops accepting leaves
    // the rest waiting in its queue.
    std::vector<std::unique_ptr<RawClient>> idle;
    const Clock::time_point connecting = Clock::now() + 30s;
    for (int i = 0; i < 1100 && Clock::now() < connecting; ++i)
        idle.push_back(std::make_unique<RawClient>(port, "127.0.0.2", 0, 1s));
    const double cpuBefore = cpuSeconds(server->pid());
    QTest::qWait(2000);
    const double cpu = cpuSeconds(server->pid()) - cpuBefore;
    int open = 0;
    for (const auto &client : idle)
        open += client->connected() && !client->closedByPeer() ? 1 : 0;
    EXPECT_LE(open, 128) << "connections from 127.0.0.2 still open"; // the bound per address
    EXPECT_LT(cpu, 0.5) << "CPU seconds in 2 s";

    // Another address is served meanwhile.
    auto v = viewer();
    EXPECT_TRUE(v->waitState()) << server->err().text();
    // And those kept are closed when they do not send a request in time.
    const Clock::time_point deadline = Clock::now() + CLOSED_WITHIN;
    for (const auto &client : idle) {
        if (!client->connected())
            continue;
        EXPECT_TRUE(client->waitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration(0)))));
    }
    EXPECT_FALSE(v->closed());
}

TEST_F(ServeSecurityTest, AllConnectionsTogetherAreCapped)
{
    raiseOwnOpenFileLimit();
    startServer();
    std::vector<std::unique_ptr<RawClient>> idle;
    const Clock::time_point connecting = Clock::now() + 30s;
    for (int address = 2; address < 12 && Clock::now() < connecting; ++address)
        for (int i = 0; i < 30; ++i)
            idle.push_back(std::make_unique<RawClient>(port, ("127.0.1." + std::to_string(address)).c_str(), 0, 1s));
    // Time to take them all (accepted or reset), well before the idle ones are closed.
    QTest::qWait(2000);
    int open = 0;
    for (const auto &client : idle)
        open += client->connected() && !client->closedByPeer() ? 1 : 0;
    EXPECT_LE(open, 256);
    // A browser gets in once the idle ones have been closed, as the page tries again by itself.
    std::unique_ptr<Viewer> v;
    const Clock::time_point deadline = Clock::now() + CLOSED_WITHIN + 5s;
    bool served = false;
    while (!served && Clock::now() < deadline) {
        v = viewer();
        served = QTest::qWaitFor([&] { return v->states() > 0 || v->closed(); }, 5000) && v->states() > 0;
        if (!served)
            QTest::qWait(500);
    }
    EXPECT_TRUE(served);
}

TEST_F(ServeSecurityTest, EveryAnswerForbidsFramingAndSniffing)
{
    startServer();
    for (const std::string path : {"/", "/main.js", "/board.png", "/nothing", "/socket"}) {
        RawClient client(port);
        ASSERT_EQ(client.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
                  RawClient::Write::Done);
        ASSERT_TRUE(client.readUntil("\r\n\r\n")) << path;
        std::string head = client.received().substr(0, client.received().find("\r\n\r\n"));
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char *header : {"\r\ncontent-security-policy: default-src 'self'; frame-ancestors 'none'",
                                   "\r\nx-frame-options: deny\r\n", "\r\nx-content-type-options: nosniff\r\n",
                                   "\r\nreferrer-policy: no-referrer\r\n"})
            EXPECT_NE((head + "\r\n").find(header), std::string::npos) << path << " lacks " << header << ":\n" << head;
    }
}

TEST_F(ServeSecurityTest, TheTokenReachesNoOtherServer)
{
    std::ofstream(dir.file("token")) << "my-own-token-0123456789\n";
    startServer({"--token-file", dir.file("token")});
    // In the fragment, which a browser sends to no server and in no Referer.
    EXPECT_TRUE(printedUrl.contains(QStringLiteral("/#token=my-own-token-0123456789 "))) << printedUrl.toStdString();
    ASSERT_EQ(token, "my-own-token-0123456789");
    // The files hold no state and need no token; no cookie is set, with the token or without.
    for (const std::string target : {"/", "/?token=my-own-token-0123456789", "/main.js"}) {
        RawClient client(port);
        client.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        ASSERT_TRUE(client.readUntil("\r\n\r\n")) << target;
        EXPECT_EQ(client.received().rfind("HTTP/1.1 200 ", 0), 0u) << target << ": " << client.received().substr(0, 40);
        std::string head = client.received().substr(0, client.received().find("\r\n\r\n"));
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(head.find("set-cookie"), std::string::npos) << target;
    }
    // The socket needs the token in its handshake; a cookie with it (as another port of this host
    // could set) is not taken.
    RawClient withCookie(port);
    std::string request = handshake();
    request.insert(request.size() - 2, "Cookie: boardtoken=my-own-token-0123456789\r\n");
    withCookie.write(request);
    ASSERT_TRUE(withCookie.readUntil("\r\n"));
    EXPECT_EQ(withCookie.received().rfind("HTTP/1.1 403 ", 0), 0u) << withCookie.received().substr(0, 40);
    auto v = viewer();
    EXPECT_TRUE(v->waitState());
}

TEST_F(ServeSecurityTest, RefusalsAreLoggedWithoutControlCharactersAndAtABoundedRate)
{
    startServer();
    // Percent-encoded CR, escape sequences and a bell in the path, and an Origin of another site
    // with an escape sequence: a terminal that printed them would be rewritten or retitled.
    const std::string badPath = "/%0D%1B%5D0%3Bpwned%07%1B%5B2J";
    // All at once, from addresses of their own (within the limits per address), then the answers.
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        const std::string from = "127.0.4." + std::to_string(i + 1);
        clients.push_back(std::make_unique<RawClient>(port, from.c_str()));
        clients.back()->write(handshake(badPath));
        clients.push_back(std::make_unique<RawClient>(port, from.c_str()));
        clients.back()->write(testsupport::webSocketHandshake(port, "/socket", "http://evil.example\x1b[31m"));
    }
    for (const auto &client : clients)
        client->readUntil("\r\n\r\n", 5s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QTest::qWait(1500);
    const std::string log = server->err().text();
    for (char c : log)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control character " << int(c) << " in:\n" << log;
    std::size_t refusals = 0;
    for (const std::string &line : server->err().lines())
        refusals += line.find("refused") != std::string::npos ? 1 : 0;
    // At most ten lines a second, and a line that says how many were left out.
    EXPECT_LE(refusals, static_cast<std::size_t>(10 * (seconds + 3))) << log;
    EXPECT_NE(log.find("not shown"), std::string::npos) << log;
}

TEST_F(ServeSecurityTest, HeadIsAnsweredWithoutABody)
{
    startServer();
    RawClient client(port);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    client.write("HEAD / HTTP/1.1\r\n" + host + "\r\nGET /style.css HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(client.readUntil("text/css"));
    const std::string &received = client.received();
    const std::size_t end = received.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(received.substr(0, end).find("Content-Length: "), std::string::npos);
    // On a kept-alive connection the next answer follows the first one's head at once.
    EXPECT_EQ(received.compare(end + 4, 13, "HTTP/1.1 200 "), 0) << received.substr(end + 4, 60);
}

TEST_F(ServeSecurityTest, RefusedUpgradesGetTheirStatusBeforeAnyHandshake)
{
    std::ofstream(dir.file("token")) << "my-own-token-0123456789\n";
    startServer({"--token-file", dir.file("token")});
    const struct
    {
        std::string request;
        const char *status;
    } CASES[] = {
        {handshake("/socket"), "HTTP/1.1 403 "},
        {handshake("/socket?token=my-own-token-0123456780"), "HTTP/1.1 403 "},
        {handshake("/other?token=my-own-token-0123456789"), "HTTP/1.1 404 "},
        {testsupport::webSocketHandshake(port, "/socket?token=my-own-token-0123456789", "http://evil.example"),
         "HTTP/1.1 403 "},
    };
    for (const auto &c : CASES) {
        RawClient client(port);
        client.write(c.request);
        ASSERT_TRUE(client.readUntil("\r\n")) << c.request;
        EXPECT_EQ(client.received().rfind(c.status, 0), 0u) << c.request << "\ngot: " << client.received().substr(0, 60);
        EXPECT_TRUE(client.readToEnd()) << c.request;
    }
}

TEST_F(ServeSecurityTest, ViewersPerAddressAndAllViewersInputAreBounded)
{
    const std::string recorded = dir.file("bridge-input");
    startServer({}, {{"BOARDPANEL_RELAY", STANDIN_BRIDGE_PATH}, {"STANDIN_BRIDGE", "record"}, {"STANDIN_BRIDGE_FILE", recorded}});
    const std::string ok = "HTTP/1.1 101 ";

    // Sixteen viewers from one address, not seventeen; another address is still served.
    std::vector<std::unique_ptr<RawClient>> fromOne;
    for (int i = 0; i < 17; ++i) {
        fromOne.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
        fromOne.back()->write(handshake());
        ASSERT_TRUE(fromOne.back()->readUntil("\r\n")) << i;
        EXPECT_EQ(fromOne.back()->received().rfind(i < 16 ? ok : "HTTP/1.1 429 ", 0), 0u)
            << i << ": " << fromOne.back()->received().substr(0, 40);
    }
    fromOne.clear();

    // Twelve viewers, each on a switch of its own and within its own limits (150 changes at
    // once), 1800 changes in all: the bridge gets them at the rate all viewers share, and every
    // one of them.
    std::vector<std::unique_ptr<RawClient>> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(std::make_unique<RawClient>(port, ("127.0.2." + std::to_string(i + 1)).c_str()));
        many.back()->write(handshake());
        ASSERT_TRUE(many.back()->readUntil(ok)) << i;
    }
    std::vector<std::string> bursts;
    for (int i = 0; i < 12; ++i) {
        std::string frames;
        for (int k = 0; k < 150; ++k) {
            const std::string value = k % 2 ? "false" : "true";
            frames += testsupport::clientFrame(
                0x1, i < 8 ? R"({"type":"dip","switch":)" + std::to_string(i + 1) + R"(,"on":)" + value + "}"
                           : R"({"type":"tact","switch":)" + std::to_string(i - 7) + R"(,"pressed":)" + value + "}");
        }
        bursts.push_back(frames);
    }
    auto lines = [&] {
        std::ifstream file(recorded);
        return static_cast<long>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
    };
    const long before = lines();
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(many[i]->write(bursts[i]), RawClient::Write::Done);
    QTest::qWait(1000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long inFirstSecond = lines() - before;
    // 500 at once and 500 a second, with room for a loaded machine's late look.
    EXPECT_LE(inFirstSecond, static_cast<long>(500 + 500 * (seconds + 0.5))) << "after " << seconds << " s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() - before >= 1800; }, 30000)) << lines() - before;
    QTest::qWait(200);
    EXPECT_EQ(lines() - before, 1800);
    for (const auto &client : many)
        EXPECT_FALSE(client->closedByPeer());
}

TEST_F(ServeSecurityTest, ABridgeThatDoesNotReadHangsNothing)
{
    const std::string pidFile = dir.file("bridge.pid");
    startServer({}, {{"BOARDPANEL_RELAY", STANDIN_BRIDGE_PATH}, {"STANDIN_BRIDGE", "stalled"}, {"STANDIN_BRIDGE_PID", pidFile}});
    pid_t bridge = 0;
    // Whatever the outcome, the stand-in does not outlive the test.
    const std::shared_ptr<void> endBridge(nullptr, [&bridge](void *) {
        if (bridge > 0)
            ::kill(bridge, SIGKILL);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return (std::ifstream(pidFile) >> bridge) && bridge > 0; }, DEADLINE_MS));
    auto watcher = viewer();
    ASSERT_TRUE(watcher->waitState());
    // Switch changes enough to fill the bridge's pipe several times (4 KiB): 28 viewers of 198.
    std::vector<std::unique_ptr<RawClient>> drivers;
    for (int i = 0; i < 28; ++i) {
        drivers.push_back(std::make_unique<RawClient>(port, ("127.0.3." + std::to_string(i + 1)).c_str()));
        drivers.back()->write(handshake());
        ASSERT_TRUE(drivers.back()->readUntil("HTTP/1.1 101 ")) << i;
        std::string frames;
        for (int k = 0; k < 198; ++k)
            frames += testsupport::clientFrame(0x1, std::string(R"({"type":"dip","switch":1,"on":)") + (k % 2 ? "false" : "true") + "}");
        drivers.back()->write(frames);
    }
    // The server still answers pages and viewers.
    RawClient page(port);
    page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_TRUE(page.readUntil("</html>", 10s)) << "no page while the bridge does not read";
    auto late = viewer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return late->states() > 0; }, 10000));
    // And ends on SIGTERM, the bridge with it.
    server->kill(SIGTERM);
    const std::optional<int> code = server->waitExit(20s);
    EXPECT_TRUE(code) << "boardctl serve did not end on SIGTERM";
    EXPECT_EQ(code.value_or(-1), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(bridge, 0) != 0; }, 5000));
}

TEST_F(ServeSecurityTest, ATlsKeyThatDoesNotFitTheCertificateIsRefusedAtStart)
{
    auto bad = std::make_unique<ChildProcess>(testsupport::ChildSpec{
        BOARDCTL_PATH,
        {"serve", "--listen", "127.0.0.1:0", "--tls-cert", WEB_TEST_DATA "/test-cert.pem", "--tls-key",
         WEB_TEST_DATA "/other-key.pem"},
        dir.path(),
        {{"VELMORA_SIMTOKEN_DIR", dir.folder("tokens")}, {"BOARDPANEL_RELAY", "/bin/cat"}, {"QT_QPA_PLATFORM", "offscreen"}}});
    const std::optional<int> code = bad->waitExit(20s);
    if (!code)
        bad->kill(SIGKILL);
    ASSERT_TRUE(code);
    ASSERT_TRUE(bad->err().waitForEnd() && bad->out().waitForEnd());
    EXPECT_EQ(*code, 1);
    EXPECT_NE(bad->err().text().find("does not fit the certificate"), std::string::npos) << bad->err().text();
    EXPECT_TRUE(bad->out().text().empty()) << bad->out().text();
}

TEST_F(ServeSecurityTest, TlsConnectionsThatSendNothingAreClosed)
{
    startServer({"--tls-cert", WEB_TEST_DATA "/test-cert.pem", "--tls-key", WEB_TEST_DATA "/test-key.pem"});
    ASSERT_TRUE(tls);
    QSslSocket idle;
    idle.setPeerVerifyMode(QSslSocket::VerifyNone);
    bool encrypted = false;
    bool gone = false;
    QObject::connect(&idle, &QSslSocket::encrypted, [&] { encrypted = true; });
    QObject::connect(&idle, &QSslSocket::disconnected, [&] { gone = true; });
    idle.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return encrypted; }, DEADLINE_MS));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone; }, static_cast<int>(std::chrono::milliseconds(CLOSED_WITHIN).count())));
    auto v = viewer();
    EXPECT_TRUE(v->waitState());
}

TEST_F(ServeSecurityTest, UnmaskedFramesCloseTheViewer)
{
    startServer();
    auto watcher = viewer();
    ASSERT_TRUE(watcher->waitState());
    RawClient client(port);
    client.write(handshake());
    ASSERT_TRUE(client.readUntil("\r\n\r\n"));
    const std::size_t afterHandshake = client.received().size();
    client.write(testsupport::clientFrame(0x1, R"({"type":"dip","switch":3,"on":true})", false));
    ASSERT_TRUE(client.readToEnd());
    // A close frame with 1002 (protocol error), then the end; nothing was taken.
    EXPECT_NE(client.received().find(std::string("\x88", 1), afterHandshake), std::string::npos);
    EXPECT_NE(client.received().find("\x03\xea", afterHandshake), std::string::npos);
    QTest::qWait(200);
    EXPECT_FALSE(watcher->dip(3));
}

} // namespace
