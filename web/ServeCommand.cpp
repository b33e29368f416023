#include "web/ServeCommand.h"

#include "web/AccessPolicy.h"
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
#include <QFile>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <pthread.h>

namespace web {

namespace {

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
    if (!setup.token.isEmpty())
        url += QStringLiteral("?token=") + QString::fromLatin1(setup.token);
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
    ViewerHub viewers(feed, [&relay](int port, std::uint32_t value) {
        return relay.send(board::relayInputLine(port, value));
    });
    BoardServer server(AccessPolicy(setup->token, setup->tls.has_value()), viewers);
    server.addGeneratedFile(QStringLiteral("/board.png"), "image/png", [boardImage] { return boardImage; });
    QObject::connect(&server, &BoardServer::socketRefused, [](const QString &reason) {
        std::cerr << "boardctl: refused a viewer: " << reason.toStdString() << std::endl;
    });

    QTcpServer *listener = setup->tls ? new QSslServer(&server) : new QTcpServer(&server);
    if (setup->tls)
        static_cast<QSslServer *>(listener)->setSslConfiguration(*setup->tls);
    if (!listener->listen(setup->listen.address, setup->listen.port)) {
        std::cerr << "boardctl: cannot listen on " << setup->listen.host.toStdString() << ":" << setup->listen.port << ": "
                  << listener->errorString().toStdString() << std::endl;
        return EXIT_FAILED;
    }
    server.bind(listener);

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

    std::cout << "boardctl: the board is at " << pageUrl(*setup, listener->serverPort()).toStdString()
              << " (Ctrl-C stops)" << std::endl;
    {
        QuitWatcher watcher(quitSignals);
        app.exec();
    }
    viewers.closeAll();
    // The close frames go out before the sockets do.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    relay.stop();
    if (simulation)
        simulation->stop();
    return exitCode;
}

} // namespace web
