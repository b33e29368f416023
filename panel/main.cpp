// BoardPanel: the front panel of the simulated evaluation board.
// The bridge program PinRelay is started from the panel's own folder, else from PATH;
// BOARDPANEL_RELAY=/path/to/program names another program instead (tests, other installs).
#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "KVRARM1.h"

namespace {

// Write end of the self-pipe: the signal handler may only write a byte, the event loop does the rest.
int quitSignalFd = -1;

extern "C" void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(quitSignalFd, &byte, 1);
    errno = savedErrno;
}

// SIGTERM and SIGINT close the window the way the user does, so the bridge is stopped with it
// rather than left behind. The handlers go in before the form starts the bridge; a signal that
// comes early waits in the pipe until the event loop runs. Returns the pipe's read end, or -1.
int catchQuitSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    quitSignalFd = fds[1];
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return fds[0];
}

void closeOnQuitSignals(int readFd, TForm1& form)
{
    if (readFd < 0)
        return;
    auto* notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, readFd] {
        char bytes[16];
        while (::read(readFd, bytes, sizeof bytes) > 0) {
        }
        form.close();
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BoardPanel"));
    QApplication::setApplicationDisplayName(TForm1::CAPTION);
    const int quitSignals = catchQuitSignals();
    TForm1 form;
    closeOnQuitSignals(quitSignals, form);
    form.show();
    return application.exec();
}
