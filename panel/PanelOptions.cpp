#include "PanelOptions.h"

namespace {

PanelOptions failure(std::string what)
{
    PanelOptions options;
    options.action = PanelOptions::Action::Error;
    options.error = std::move(what);
    return options;
}

} // namespace

PanelOptions parsePanelOptions(const std::vector<std::string>& arguments)
{
    PanelOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help")
            return PanelOptions{PanelOptions::Action::Help, {}, {}};
        if (argument == "-V" || argument == "--version")
            return PanelOptions{PanelOptions::Action::Version, {}, {}};
        std::string value;
        if (argument == "--trace") {
            if (i + 1 >= arguments.size())
                return failure("option --trace needs a file name");
            value = arguments[++i];
        } else if (argument.rfind("--trace=", 0) == 0) {
            value = argument.substr(8);
        } else if (!argument.empty() && argument[0] == '-') {
            return failure("unknown option '" + argument + "'");
        } else {
            return failure("unexpected argument '" + argument + "'");
        }
        if (value.empty())
            return failure("option --trace needs a file name");
        options.traceFile = value;
    }
    return options;
}

std::string panelUsage()
{
    return "Usage: BoardPanel [--trace FILE.vcd]\n"
           "\n"
           "The front panel of the simulated evaluation board: its LED, two seven-segment digits,\n"
           "four tact switches and an eight-way DIP switch. BoardPanel starts the bridge PinRelay,\n"
           "which connects to a running simulation found in the token directory.\n"
           "\n"
           "Options:\n"
           "  --trace FILE.vcd  record the port values the panel sends and receives as a VCD trace\n"
           "                    from the start (the right-click menu starts and stops one too)\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "\n"
           "Keys: 1 to 4 hold tact switches 1 to 4 while held; F1 to F8 toggle DIP switches 1 to 8.\n"
           "The caption and the mark on the board show the link to the simulation; right-click for\n"
           "the log view, the port status view, trace recording and the choice of simulation.\n"
           "\n"
           "Environment:\n"
           "  VELMORA_SIMTOKEN_DIR  token directory (default ~/Documents/Velmora/Simulations)\n"
           "  VELMORA_SIM_PID       connect to the simulation with this process id\n"
           "  BOARDPANEL_RELAY      the bridge program to start instead of PinRelay\n"
           "  ORBendPoint           broker endpoint of the bridge (default loopback only)\n"
           "\n"
           "Exit status: 0 when the window is closed, 2 for a usage error.\n";
}
