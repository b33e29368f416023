// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/ServeCommand.h"

#include "web/AccessPolicy.h"
#include "ctl/SerialFollower.h"
#include "web/BoardFeed.h"
#include "web/BoardServer.h"
#include "web/ViewerHub.h"

#include "board/PortEvent.h"
#include "ctl/BoardSession.h"
#include "ctl/ChildProgram.h"
#include "ctl/Duration.h"
#include "ctl/PrivateSimulation.h"
#include "ctl/RelayLink.h"
#include "picture/BoardPicture.h"
#include "picture/HeadlessGui.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <pthread.h>
#include <unistd.h>
#include <sys/resource.h>

namespace web {

namespace {

// How often the server looks which simulation the bridge serves, for the serial line.
constexpr int SERIAL_WATCH_MS = 200;

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NO_SIMULATION = 3 };

struct Setup
{
    ListenAddress listen;
    QByteArray token;
    std::optional<QSslConfiguration> tls;
};

std::optional<QByteArray> readFile(const std::string &path, const char *what, QString *error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 %2: %3").arg(QLatin1String(what), file.fileName(), file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// The options checked and their files read, before anything starts. *code says how it failed.
std::optional<Setup> prepare(const ServeOptions &options, QString *error, int *code)
{
    *code = EXIT_USAGE;
    Setup setup;
    const std::optional<ListenAddress> listen =
        parseListenAddress(QString::fromStdString(options.listen.empty() ? std::string("127.0.0.1") : options.listen), error);
    if (!listen)
        return std::nullopt;
    setup.listen = *listen;
    if (!options.tokenFile.empty()) {
        const std::optional<QByteArray> token = readAccessToken(QString::fromStdString(options.tokenFile), error);
        if (!token)
            return std::nullopt;
        setup.token = *token;
    } else if (!isLoopback(setup.listen.address)) {
        // Anyone who reaches the port could press the board's switches otherwise.
        setup.token = newAccessToken();
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    if (!options.tlsCert.empty()) {
        *code = EXIT_FAILED;
        const std::optional<QByteArray> cert = readFile(options.tlsCert, "certificate", error);
        const std::optional<QByteArray> key = cert ? readFile(options.tlsKey, "key", error) : std::nullopt;
        if (!key)
            return std::nullopt;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(*cert, QSsl::Pem);
        QSslKey privateKey(*key, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull())
            privateKey = QSslKey(*key, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || privateKey.isNull()) {
            *error = chain.isEmpty() ? QStringLiteral("no PEM certificate in %1").arg(QString::fromStdString(options.tlsCert))
                                     : QStringLiteral("no PEM RSA or EC private key in %1").arg(QString::fromStdString(options.tlsKey));
            return std::nullopt;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(privateKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        setup.tls = tls;
    }
    return setup;
}

QString pageUrl(const Setup &setup, quint16 port)
{
    QString host = setup.listen.host;
    // A wildcard address is no place to go to: the machine's name is.
    if (setup.listen.address == QHostAddress::AnyIPv4 || setup.listen.address == QHostAddress::AnyIPv6 ||
        setup.listen.address == QHostAddress::Any)
        host = QHostInfo::localHostName();
    QString url = (setup.tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u':' + QString::number(port) + u'/';
    // In the fragment: a browser sends it to no server and in no Referer.
    if (!setup.token.isEmpty())
        url += QStringLiteral("#token=") + QString::fromLatin1(setup.token);
    return url;
}

// The panel's board image as PNG, drawn once before the server starts: the picture library needs
// a GUI application for its text, the server only a core one.
QByteArray boardImagePng()
{
    picture::HeadlessGui gui;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    BoardPicture::board().save(&buffer, "PNG");
    return png;
}

// A listener that hands each connection's descriptor to a function.
class DescriptorServer : public QTcpServer
{
public:
    std::function<void(qintptr)> take;

protected:
    void incomingConnection(qintptr fd) override { take(fd); }
};

// Whether the key belongs to the certificate: a TLS handshake with ourselves on loopback, as a
// browser would make it. Empty when it does; why not otherwise.
QString tlsPairProblem(const QSslConfiguration &tls)
{
    DescriptorServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return QString(); // no loopback to try it on: the browsers will tell
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslSocket server;
    QString problem;
    bool done = false;
    QEventLoop loop;
    auto finish = [&](const QString &why) {
        if (done)
            return;
        done = true;
        problem = why;
        loop.quit();
    };
    listener.take = [&](qintptr fd) {
        if (server.state() != QAbstractSocket::UnconnectedState) {
            ::close(static_cast<int>(fd));
            return;
        }
        server.setSocketDescriptor(fd);
        server.setSslConfiguration(tls);
        server.startServerEncryption();
    };
    QObject::connect(&server, &QSslSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError) { finish(server.errorString()); });
    QObject::connect(&server, &QSslSocket::encrypted, &loop, [&] {
        if (client.isEncrypted())
            finish(QString());
    });
    QObject::connect(&client, &QSslSocket::encrypted, &loop, [&] {
        if (server.isEncrypted())
            finish(QString());
    });
    QObject::connect(&client, &QSslSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError) {
        // The server's side says why; wait a moment for it.
        QTimer::singleShot(200, &loop, [&] { finish(client.errorString()); });
    });
    QTimer::singleShot(5000, &loop, [&] { finish(QStringLiteral("no TLS handshake within 5 s")); });
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    loop.exec();
    return problem;
}

// Raises the soft limit of open files to the hard one: each connection is a file. Returns the
// limit now in force.
rlim_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// The server's refusals on standard error, at most LINES_PER_SECOND a second; those left out are
// counted in a line of their own. Every text in them is already free of control characters.
class RefusalLog
{
public:
    static constexpr int LINES_PER_SECOND = 10;

    RefusalLog()
    {
        m_second.start();
        m_flush.setSingleShot(true);
        QObject::connect(&m_flush, &QTimer::timeout, [this] { flush(); });
    }

    void write(const QString &line)
    {
        if (m_second.elapsed() >= 1000) {
            flush();
            m_second.restart();
            m_written = 0;
        }
        if (m_written < LINES_PER_SECOND) {
            ++m_written;
            std::cerr << "boardctl: " << line.toStdString() << std::endl;
            return;
        }
        ++m_left;
        if (!m_flush.isActive())
            m_flush.start(static_cast<int>(std::max<qint64>(1, 1000 - m_second.elapsed())));
    }

private:
    void flush()
    {
        if (m_left == 0)
            return;
        std::cerr << "boardctl: " << m_left << " more refusals not shown" << std::endl;
        m_left = 0;
    }

    QElapsedTimer m_second;
    int m_written = 0;
    long m_left = 0;
    QTimer m_flush;
};

// Takes the quit signals on a thread of its own and ends the event loop.
class QuitWatcher
{
public:
    explicit QuitWatcher(const sigset_t &quitSignals) : m_signals(quitSignals)
    {
        sigaddset(&m_signals, SIGUSR1);
        m_thread = std::thread([this] {
            int signal = 0;
            sigwait(&m_signals, &signal);
            if (signal != SIGUSR1)
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }
    ~QuitWatcher()
    {
        // SIGUSR1 only ends the watcher's wait (blocked everywhere, so it stays for sigwait).
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
    }

private:
    sigset_t m_signals;
    std::thread m_thread;
};

} // namespace

int runServe(const ServeOptions &options, const sigset_t &quitSignals)
{
    QString error;
    int code = EXIT_DONE;
    const std::optional<Setup> setup = prepare(options, &error, &code);
    if (!setup) {
        std::cerr << "boardctl: " << error.toStdString() << std::endl;
        return code;
    }
    const QByteArray boardImage = boardImagePng();
    static int argc = 1;
    static char name[] = "boardctl";
    static char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    if (setup->tls) {
        const QString problem = tlsPairProblem(*setup->tls);
        if (!problem.isEmpty()) {
            std::cerr << "boardctl: the TLS key " << options.tlsKey << " does not fit the certificate "
                      << options.tlsCert << ": " << problem.toStdString() << std::endl;
            return EXIT_FAILED;
        }
    }
    // A few files for the program itself (the bridge's pipes, the listener, Qt's own); the rest
    // may be connections.
    constexpr rlim_t OWN_FILES = 64;
    const rlim_t files = raiseOpenFileLimit();

    std::unique_ptr<ctl::PrivateSimulation> simulation;
    if (options.startSim) {
        std::string startError;
        simulation = std::make_unique<ctl::PrivateSimulation>();
        if (!simulation->start(&startError)) {
            std::cerr << "boardctl: cannot start the simulation: " << startError << std::endl;
            return EXIT_NO_SIMULATION;
        }
        ::setenv("VELMORA_SIMTOKEN_DIR", simulation->tokenDirectory().c_str(), 1);
        ::setenv(ctl::SIM_PID_VARIABLE, std::to_string(simulation->pid()).c_str(), 1);
    }

    BoardFeed feed;
    ctl::RelayLink relay([&feed](const std::string &line, ctl::RelayLink::Clock::time_point) { feed.takeLine(line); },
                         [&feed](int exitCode) { feed.takeRelayEnd(exitCode, exitCode > 128); });
    // The serial line of the simulation the bridge serves, followed through its life.
    ctl::SerialLog serialLog;
    serialLog.setObserver([&feed](const std::string &bytes, ctl::SerialLog::Clock::time_point) { feed.takeSerial(bytes); });
    ctl::SerialFollower serial(serialLog);
    ViewerHub viewers(
        feed, [&relay](int port, std::uint32_t value) { return relay.send(board::relayInputLine(port, value)); },
        [&serial](const std::string &bytes, std::string *error) { return serial.queue(bytes, error); });
    QTimer serialWatch;
    QObject::connect(&serialWatch, &QTimer::timeout, &app, [&] {
        const board::BridgeStatus status = feed.view().status;
        serial.follow(status.connected() ? static_cast<int>(status.simulationPid()) : 0);
        feed.takeSerialProblem(serial.problem());
    });
    serialWatch.start(SERIAL_WATCH_MS);
    BoardServer server(AccessPolicy(setup->token, setup->tls.has_value()), viewers);
    server.addGeneratedFile(QStringLiteral("/board.png"), "image/png", [boardImage] { return boardImage; });
    RefusalLog refusals;
    QObject::connect(&server, &BoardServer::socketRefused,
                     [&refusals](const QString &reason) { refusals.write(QStringLiteral("refused a viewer from ") + reason); });
    QObject::connect(&server, &BoardServer::connectionRefused, [&refusals](const QString &reason) { refusals.write(reason); });
    if (setup->tls)
        server.setTls(*setup->tls);
    server.setMaxConnections(static_cast<int>(std::clamp<rlim_t>(files > OWN_FILES ? files - OWN_FILES : 8, 8,
                                                                 BoardServer::MAX_CONNECTIONS)));
    QString listenError;
    if (!server.listen(setup->listen.address, setup->listen.port, &listenError)) {
        std::cerr << "boardctl: cannot listen on " << setup->listen.host.toStdString() << ":" << setup->listen.port << ": "
                  << listenError.toStdString() << std::endl;
        return EXIT_FAILED;
    }

    const char *overridden = std::getenv(ctl::RELAY_OVERRIDE_VARIABLE);
    const std::string program = ctl::findProgram("PinRelay", overridden ? overridden : "");
    std::string relayError;
    if (program.empty() ||
        !relay.start(program, {{board::BridgeStatus::REPORT_CONNECTION_VARIABLE, "1"}}, &relayError)) {
        std::cerr << "boardctl: " << (program.empty() ? std::string("PinRelay not found next to boardctl or in PATH")
                                                      : "cannot start PinRelay: " + relayError)
                  << std::endl;
        feed.takeRelayNotFound();
    }

    int exitCode = EXIT_DONE;
    QTimer connectDeadline;
    if (options.connectTimeout) {
        bool connected = false;
        const QMetaObject::Connection watch = QObject::connect(&feed, &BoardFeed::changed, &app, [&] {
            connected = connected || feed.view().status.connected();
        });
        connectDeadline.setSingleShot(true);
        QObject::connect(&connectDeadline, &QTimer::timeout, &app, [&, watch] {
            QObject::disconnect(watch);
            if (connected || feed.view().status.connected())
                return;
            std::cerr << "boardctl: no simulation connected within " << ctl::formatDuration(*options.connectTimeout)
                      << std::endl;
            exitCode = EXIT_NO_SIMULATION;
            app.quit();
        });
        connectDeadline.start(static_cast<int>(options.connectTimeout->count()));
    }

    std::cout << "boardctl: the board is at " << pageUrl(*setup, server.serverPort()).toStdString()
              << " (Ctrl-C stops)" << std::endl;
    {
        QuitWatcher watcher(quitSignals);
        app.exec();
    }
    serialWatch.stop();
    viewers.closeAll();
    // The close frames go out before the sockets do.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    relay.stop();
    serialLog.setObserver(nullptr);
    if (simulation)
        simulation->stop();
    return exitCode;
}

} // namespace web
