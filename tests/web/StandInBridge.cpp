// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the bridge in boardctl serve's tests (BOARDPANEL_RELAY), chosen by
// STANDIN_BRIDGE:
//   "stalled"  never reads its input, as the bridge while it waits for a simulation, with the
//              pipe shrunk to one page so that a few hundred lines fill it; its process id goes
//              to the file STANDIN_BRIDGE_PID;
//   "record"   appends every input line to the file STANDIN_BRIDGE_FILE, one write per line.
// Both end on SIGTERM and when the server that started them ends; "record" also at the end of
// its input.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

int main()
{
    // Gone with the server that started it, whatever becomes of the server.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const char *mode = std::getenv("STANDIN_BRIDGE");
    if (mode && std::strcmp(mode, "stalled") == 0) {
        ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096);
        if (const char *pidFile = std::getenv("STANDIN_BRIDGE_PID"))
            std::ofstream(pidFile) << ::getpid() << "\n";
        for (;;)
            ::pause();
    }
    if (mode && std::strcmp(mode, "record") == 0) {
        const char *path = std::getenv("STANDIN_BRIDGE_FILE");
        std::FILE *file = path ? std::fopen(path, "a") : nullptr;
        if (!file)
            return 2;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fflush(file);
        }
        return 0;
    }
    std::cerr << "STANDIN_BRIDGE must be stalled or record\n";
    return 2;
}
