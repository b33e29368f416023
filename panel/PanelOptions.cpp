// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelOptions.h"

#include <utility>

namespace {

// Turns the argument list into a PanelOptions value that tells the caller what to do next.
// parsePanelOptions goes from left to right and returns at the first argument that settles the
// outcome: help, version or an error built by failure(). Only a list read to its end gives
// Action::Run with the file names set. Nothing is printed or opened here; panelUsage just returns
// the help text.
PanelOptions failure(std::string what)
{
    PanelOptions options;
    options.action = PanelOptions::Action::Error;
    options.error = std::move(what);
    return options;
}

} // namespace

// The first deciding argument wins: --help followed by --bogus gives Help, while --bogus before
// --help gives Error. File names read earlier are dropped in both cases.
PanelOptions parsePanelOptions(const std::vector<std::string>& arguments)
{
    PanelOptions options;
    // The options that take a file name, and where it goes.
    const std::pair<std::string, std::string PanelOptions::*> fileOptions[] = {
        {"--trace", &PanelOptions::traceFile},
        {"--record", &PanelOptions::recordFile},
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help")
            return PanelOptions{PanelOptions::Action::Help, {}, {}, {}};
        if (argument == "-V" || argument == "--version")
            return PanelOptions{PanelOptions::Action::Version, {}, {}, {}};
        bool known = false;
        for (const auto& [name, field] : fileOptions) {
            std::string value;
            if (argument == name) {
                // The name must be followed by another argument; the check keeps ++i below inside
                // the list.
                if (i + 1 >= arguments.size())
                    return failure("option " + name + " needs a file name");
                // Taken as it stands, even with a leading dash: --trace --help sets traceFile to
                // "--help".
                value = arguments[++i];
            } else if (argument.rfind(name + "=", 0) == 0) {
                // For --trace=a.vcd the 7 characters of the name and the = are cut, leaving a.vcd.
                value = argument.substr(name.size() + 1);
            } else {
                continue;
            }
            if (value.empty())
                return failure("option " + name + " needs a file name");
            // A repeated option overwrites, so the last file name counts.
            options.*field = value;
            known = true;
            break;
        }
        // A continue in the inner loop cannot reach the outer one, hence the flag.
        if (known)
            continue;
        // A lone - counts as an unknown option; an empty argument falls through to the message
        // below.
        if (!argument.empty() && argument[0] == '-')
            return failure("unknown option '" + argument + "'");
        return failure("unexpected argument '" + argument + "'");
    }
    return options;
}

std::string panelUsage()
{
    // Plain text, not built from fileOptions: a new option has to be added in both places.
    return "Usage: BoardPanel [--trace FILE.vcd] [--record FILE.yaml]\n"
           "\n"
           "The front panel of the simulated evaluation board: its LED, two seven-segment digits,\n"
           "four tact switches and an eight-way DIP switch. BoardPanel starts the bridge PinRelay,\n"
           "which connects to a running simulation found in the token directory.\n"
           "\n"
           "Options:\n"
           "  --trace FILE.vcd    record the port values the panel sends and receives as a VCD\n"
           "                      trace from the start (the right-click menu starts and stops one too)\n"
           "  --record FILE.yaml  record what is done on the panel as a scenario for boardctl run,\n"
           "                      from the start; the file is written when the recording stops and\n"
           "                      when the window closes (the right-click menu starts and stops one too)\n"
           "  -h, --help          print this help and exit\n"
           "  -V, --version       print the version and exit\n"
           "\n"
           "Keys: 1 to 4 hold tact switches 1 to 4 while held; F1 to F8 toggle DIP switches 1 to 8.\n"
           "The caption and the mark on the board show the link to the simulation; right-click for\n"
           "the log view, the port status view, trace and scenario recording and the choice of\n"
           "simulation.\n"
           "\n"
           "Environment:\n"
           "  VELMORA_SIMTOKEN_DIR  token directory (default ~/Documents/Velmora/Simulations)\n"
           "  VELMORA_SIM_PID       connect to the simulation with this process id\n"
           "  BOARDPANEL_RELAY      the bridge program to start instead of PinRelay\n"
           "  ORBendPoint           broker endpoint of the bridge (default loopback only)\n"
           "\n"
           "Exit status: 0 when the window is closed, 1 when the file of --trace or --record cannot\n"
           "be written, 2 for a usage error.\n";
}
