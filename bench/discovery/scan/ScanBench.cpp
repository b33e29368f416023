// SPDX-License-Identifier: GPL-3.0-or-later
// Times the first SimulationList construction and the 200 ms refreshes after it over a token
// directory of many dead simulations, some silent ones (a port that takes connections and never
// answers) and one live one, and counts the liveness probes per scan.
//
//   discovery_scan_bench [dead tokens, default 1000] [refreshes, default 25] [silent, default 10]

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistry.h"
#include "discovery/SimulationList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pid forms the end of the file name, so a second token with the same pid would overwrite the
// first. main keeps its groups apart by range: 99999 for the live one, from 100000 up for the dead
// and from 200000 up for the silent, which holds for up to 100000 dead tokens.
void writeToken(const std::string &directory, int pid, const std::string &sior)
{
    std::ofstream out(directory + "/simtoken.sim.BENCH." + std::to_string(pid));
    out << "description = Stratavis simulator\n"
        << "host = BENCH\n"
        << "majorVersion = 1\n"
        << "minorVersion = 0\n"
        << "path = /opt/sim/bin/sim\n"
        << "pid = " << pid << "\n"
        << "registrySIOR = " << sior << "\n"
        << "startTime = Wed Jun 30 21:49:08 1993\n"
        << "starterKey = \n"
        << "user = bench\n";
}

std::size_t tokenFiles(const std::string &directory)
{
    std::size_t count = 0;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test, and
    // its bool adds 0 or 1.
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        count += entry.path().filename().string().rfind("simtoken.", 0) == 0;
    return count;
}

// A loopback port that is bound but does not listen: connections are refused at once.
int reserveClosedPort(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero from the initialiser, so bind lets the kernel pick a free one and
    // getsockname reads back which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("closed port");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    // The caller must keep the descriptor open for as long as the port has to refuse; once closed,
    // the port could go to another program.
    return fd;
}

// A loopback port that listens but never accepts: connections are taken and never answered.
int reserveSilentPort(int &port)
{
    const int fd = reserveClosedPort(port);
    // The kernel completes handshakes by itself up to the backlog, so a client connects without an
    // accept here and then waits for a reply until it gives up.
    if (::listen(fd, 128) != 0) {
        std::perror("silent port");
        std::exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, and with 0 the matching loop below does not run.
    const int deadTokens = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int refreshes = argc > 2 ? std::atoi(argv[2]) : 25;
    const int silentTokens = argc > 3 ? std::atoi(argv[3]) : 10;

    std::string directory = (std::filesystem::temp_directory_path() / "velmora-scan-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
    // directory then holds the real path.
    if (!::mkdtemp(directory.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("VELMORA_SIMTOKEN_DIR", directory.c_str(), 1);
    ::unsetenv("VELMORA_SIM_STARTER_KEY");

    nVelmora::startMiddleware();
    // The live simulation: a registry of this process that offers "HVNameService".
    nVelmora::ServiceRegistry *registry = nVelmora::createProcessRegistry(false);
    CORBA::Object_var self = nVelmora::stringToObject(registry->getSIOR());
    registry->add(self.in(), "HVNameService");

    int port = 0;
    // All dead tokens share this one refused port and so carry the same reference.
    const int closedPort = reserveClosedPort(port);
    CORBA::Object_var gone =
        nVelmora::stringToObject("corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(port) + "/Registry");
    const std::string deadSior = nVelmora::objectToString(gone.in());

    for (int i = 0; i < deadTokens; ++i)
        writeToken(directory, 100000 + i, deadSior);
    std::vector<int> silentPorts;
    for (int i = 0; i < silentTokens; ++i) {
        int silentPort = 0;
        // Each silent token gets a listening port of its own, so every one is a separate endpoint
        // to connect to.
        silentPorts.push_back(reserveSilentPort(silentPort));
        CORBA::Object_var silent =
            nVelmora::stringToObject("corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(silentPort) + "/Registry");
        writeToken(directory, 200000 + i, nVelmora::objectToString(silent.in()));
    }
    writeToken(directory, 99999, registry->getSIOR());

    std::printf("token files: %zu (dead %d, silent %d, live 1)\n", tokenFiles(directory), deadTokens,
                silentTokens);
    std::printf("%-12s %10s %8s %10s %12s\n", "scan", "time ms", "probes", "listed", "files after");

    // The counter is a running total, so a scan's probes are the difference between readings
    // before and after it.
    std::uint64_t probes = nVelmora::SimulationTokenList::probeCount();
    Clock::time_point start = Clock::now();
    nVelmora::SimulationList list(1, 0);
    // The time is taken before the directory is counted and the row printed, so neither adds to
    // it. A last column below the starting total shows token files that went away during the scan.
    double elapsed = millisecondsSince(start);
    std::printf("%-12s %10.1f %8llu %10d %12zu\n", "construction", elapsed,
                static_cast<unsigned long long>(nVelmora::SimulationTokenList::probeCount() - probes),
                list.count(), tokenFiles(directory));

    std::vector<double> times;
    for (int r = 1; r <= refreshes; ++r) {
        // The pause lies outside the timed part and starts after the previous row, so refreshes
        // begin 200 ms plus the last one's own duration apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        probes = nVelmora::SimulationTokenList::probeCount();
        start = Clock::now();
        list.refresh();
        elapsed = millisecondsSince(start);
        times.push_back(elapsed);
        std::printf("refresh %-4d %10.1f %8llu %10d %12zu\n", r, elapsed,
                    static_cast<unsigned long long>(nVelmora::SimulationTokenList::probeCount() - probes),
                    list.count(), tokenFiles(directory));
    }
    // Without refreshes, front and back would have no element to read. The median is the element
    // at size / 2: index 12 of 25, or the upper of the middle two for an even count.
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::printf("refresh ms: min %.1f, median %.1f, max %.1f\n", times.front(), times[times.size() / 2],
                    times.back());
    }

    registry->removeName("HVNameService");
    nVelmora::destroyProcessRegistry();
    ::close(closedPort);
    for (int fd : silentPorts)
        ::close(fd);
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a folder that
    // cannot be removed leaves the results and exit status alone.
    std::filesystem::remove_all(directory, ignored);
    nVelmora::stopMiddleware();
    return 0;
}
