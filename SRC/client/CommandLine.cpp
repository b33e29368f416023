// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/CommandLine.h"

#include <cstdio>

namespace pinrelay {

// Answers the command line: handleCommandLine either returns nullopt, so that the caller carries
// on, or prints a text and returns the exit code to end with. The two text functions only build
// strings; the handler does the printing and picks the stream.
std::string usageText()
{
    return R"(Usage: PinRelay [--help] [--version]

Relays the five fast GPIO ports of a running board simulation as text lines: port output on
standard output, port input from standard input. BoardPanel starts it as its child; scripts and
CI jobs may run it too. It waits for a simulation in the token directory, then connects to it.

Lines in:  PORT:$VALUE, e.g. 0:$ffffff2f (hex value); the value 9999 or the end of input ends it.
Lines out: P:$xxxxxxxx for every value port P outputs; IN:PORT:$value echoes each line read.

Options:
  --help     this text
  --version  print the version

Environment:
  VELMORA_SIMTOKEN_DIR  token directory (default ~/Documents/Velmora/Simulations)
  VELMORA_SIM_PID       process id of the simulation to connect to
  ORBendPoint           endpoint of the broker (default giop:tcp:127.0.0.1:, loopback only)

Exit codes: 0 terminator or end of input; 2 no name service or vlmExtApps in the simulation, or an
unknown argument; 255 a mailbox could not be created or opened.
)";
}

std::string versionText()
{
    return std::string("PinRelay ") + BOARD_VERSION + "\n";
}

std::optional<int> handleCommandLine(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return std::nullopt;
    // The count is checked before the content, so "--help --version" prints no help and gives exit
    // code 2.
    if (arguments.size() > 1) {
        std::fputs("ERROR: PinRelay takes at most one argument, --help or --version\n", stderr);
        return EXIT_USAGE;
    }
    // Exactly one argument is left here, so front() is valid. Matching is exact and
    // case-sensitive: "--Help" falls through to the unknown-argument error.
    const std::string &argument = arguments.front();
    if (argument == "--help" || argument == "-h") {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (argument == "--version") {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "ERROR: unknown argument '%s' (see --help)\n", argument.c_str());
    return EXIT_USAGE;
}

} // namespace pinrelay
