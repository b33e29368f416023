// SPDX-License-Identifier: GPL-3.0-or-later
// BoardSim: a running simulation of the evaluation board, driven from its console.

#include "sim/Options.h"
#include "sim/SimHost.h"
#include "sim/console/GdbServer.h"
#include "sim/console/SerialEndpoint.h"
#include "sim/console/ConsoleCommand.h"
#include "sim/console/LineSplitter.h"
#include "sim/console/Trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits.h>
#include <sys/stat.h>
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
    const auto runLine = [&](const LineSplitter::Line &line) {
        if (line.tooLong) {
            trace.line("error line longer than " + std::to_string(splitter.limit()) + " bytes");
            return true;
        }
        const ParsedLine parsed = parseConsoleLine(line.text);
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
        std::vector<LineSplitter::Line> lines;
        if (got <= 0) {
            inputOpen = false;
            lines = splitter.finish();
        } else {
            lines = splitter.feed(buffer, static_cast<std::size_t>(got));
        }
        for (const LineSplitter::Line &line : lines) {
            if (!runLine(line))
                return;
        }
    }
}

// The demo image: next to the program in the build tree, in the package's data folder once
// installed. Empty when neither holds it.
std::string findDemoFirmware(std::string &looked)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    for (const std::string &candidate :
         {folder + "/firmware/demo.elf", folder + "/../lib/boardpanel/firmware/demo.elf"}) {
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    return std::string();
}

// The image the options ask for; false (with the message printed) when it cannot run.
bool loadFirmware(const Options &options, FirmwareImage &image)
{
    if (options.firmware == FirmwareKind::None)
        return true;
    std::string path = options.firmwarePath;
    if (options.firmware == FirmwareKind::Demo) {
        std::string looked;
        path = findDemoFirmware(looked);
        if (path.empty()) {
            std::fprintf(stderr, "BoardSim: cannot load firmware: the demo image is not installed (looked in %s)\n",
                         looked.c_str());
            return false;
        }
    }
    ImageLoad load = loadFirmwareImage(path);
    if (!load.ok) {
        std::fprintf(stderr, "BoardSim: cannot load firmware %s\n", load.error.c_str());
        return false;
    }
    image = std::move(load.image);
    return true;
}

SerialSettings serialSettingsOf(const Options &options)
{
    SerialSettings settings;
    switch (options.serial) {
    case Options::Serial::Trace:
        settings.mode = SerialSettings::Mode::Trace;
        break;
    case Options::Serial::Pty:
        settings.mode = SerialSettings::Mode::Pty;
        break;
    case Options::Serial::Tcp:
        settings.mode = SerialSettings::Mode::Tcp;
        break;
    case Options::Serial::File:
        settings.mode = SerialSettings::Mode::File;
        break;
    }
    settings.host = options.serialHost;
    settings.port = options.serialPort;
    settings.path = options.serialPath;
    return settings;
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

    // Everything that can refuse the image or the serial line does so before anything is published.
    FirmwareImage image;
    if (!loadFirmware(parsed.options, image))
        return 2;
    Trace trace;
    SimHost host(parsed.options, trace, std::move(image));
    if (parsed.options.firmware != FirmwareKind::None) {
        std::string error;
        std::unique_ptr<SerialEndpoint> serial = SerialEndpoint::open(
            serialSettingsOf(parsed.options), trace, [&host](const std::string &bytes) { host.serialReceived(bytes); },
            error);
        if (!serial) {
            std::fprintf(stderr, "BoardSim: cannot open the serial line: %s\n", error.c_str());
            return 2;
        }
        host.attachSerial(std::move(serial));
    }
    if (parsed.options.gdb) {
        std::string error;
        std::unique_ptr<GdbServer> gdb =
            GdbServer::open(GdbSettings{parsed.options.gdbHost, parsed.options.gdbPort}, trace, error);
        if (!gdb) {
            std::fprintf(stderr, "BoardSim: cannot open the debugger's port: %s\n", error.c_str());
            return 2;
        }
        host.attachGdb(std::move(gdb));
    }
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
