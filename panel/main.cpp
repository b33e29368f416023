// SPDX-License-Identifier: GPL-3.0-or-later
// BoardPanel: the front panel of the simulated evaluation board.
// The bridge program PinRelay is started from the panel's own folder, else from PATH;
// BOARDPANEL_RELAY=/path/to/program names another program instead (tests, other installs).
#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "KVRARM1.h"
#include "SerialView.h"
#include "ctl/SerialService.h"
#include "PanelOptions.h"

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
    // Before QApplication: --help and a wrong option must work, and fail, without a display.
    const PanelOptions options = parsePanelOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
    case PanelOptions::Action::Help:
        std::fputs(panelUsage().c_str(), stdout);
        return 0;
    case PanelOptions::Action::Version:
        std::printf("BoardPanel %s\n", BOARD_VERSION);
        return 0;
    case PanelOptions::Action::Error:
        std::fprintf(stderr, "BoardPanel: %s\nTry 'BoardPanel --help' for more information.\n", options.error.c_str());
        return USAGE_EXIT_CODE;
    case PanelOptions::Action::Run:
        break;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BoardPanel"));
    QApplication::setApplicationDisplayName(TForm1::CAPTION);
    const int quitSignals = catchQuitSignals();
    TForm1 form;
    // Before the event loop runs, so the recordings miss no line of the bridge.
    if (!options.traceFile.empty()) {
        QString error;
        if (!form.startTrace(QString::fromStdString(options.traceFile), &error)) {
            std::fprintf(stderr, "BoardPanel: cannot record the trace: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (!options.recordFile.empty()) {
        QString error;
        if (!form.startRecording(QString::fromStdString(options.recordFile), &error)) {
            std::fprintf(stderr, "BoardPanel: cannot record the scenario: %s\n", qPrintable(error));
            return 1;
        }
    }
    closeOnQuitSignals(quitSignals, form);
    form.show();
    const int code = application.exec();
    // The serial view's session goes before the broker it started.
    form.SerialView->closeLink();
    ctl::endSerialSessions();
    return code;
}
