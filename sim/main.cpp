// BoardSim: a running simulation of the evaluation board, driven from its console.

#include "sim/Options.h"
#include "sim/SimHost.h"
#include "sim/console/ConsoleCommand.h"
#include "sim/console/LineSplitter.h"
#include "sim/console/Trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace nBoardSim;

namespace {

// Runs the console until quit, SIGINT or SIGTERM. The end of standard input does not end it:
// the simulation then runs on until a signal comes.
void runConsole(SimHost &host, Trace &trace, int signalFd)
{
    LineSplitter splitter;
    bool inputOpen = true;
    // One command at a time; false once quit was read.
    const auto runLine = [&](const std::string &line) {
        const ParsedLine parsed = parseConsoleLine(line);
        if (!parsed.ok) {
            trace.line("error " + parsed.error);
            return true;
        }
        return host.runCommand(parsed.command);
    };
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, inputOpen ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (!inputOpen || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        std::vector<std::string> lines;
        if (got <= 0) {
            inputOpen = false;
            lines = splitter.finish();
        } else {
            lines = splitter.feed(buffer, static_cast<std::size_t>(got));
        }
        for (const std::string &line : lines) {
            if (!runLine(line))
                return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "ERROR: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }

    // Blocked before any thread exists, so every thread inherits the mask and the two signals
    // only ever arrive through the descriptor the console waits on.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    const int signalFd = ::signalfd(-1, &quitSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("FATAL ERROR: signalfd");
        return 1;
    }
    // A reader that went away must not kill the simulation in the middle of a trace line.
    std::signal(SIGPIPE, SIG_IGN);

    Trace trace;
    SimHost host(parsed.options, trace);
    try {
        host.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FATAL ERROR: %s\n", e.what());
        host.shutdown();
        return 1;
    }
    runConsole(host, trace, signalFd);
    host.shutdown();
    ::close(signalFd);
    return 0;
}
