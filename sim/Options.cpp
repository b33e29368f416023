#include "sim/Options.h"

#include "sim/console/EntryText.h"

namespace nBoardSim {

namespace {

bool parseMilliseconds(const std::string &text, std::uint32_t &value)
{
    std::uint64_t parsed;
    if (!parseUnsigned(text, 3600000, parsed) || parsed == 0)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        std::string value;
        bool hasValue = false;
        std::string name = option;
        const std::size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = option.substr(0, equals);
            value = option.substr(equals + 1);
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size()) {
                parsed.error = name + " needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };

        if (name == "--help" || name == "-h") {
            parsed.options.help = true;
        } else if (name == "--version") {
            parsed.options.version = true;
        } else if (name == "--firmware") {
            if (!takeValue())
                return parsed;
            if (value == "demo") {
                parsed.options.firmware = FirmwareKind::Demo;
            } else if (value == "none") {
                parsed.options.firmware = FirmwareKind::None;
            } else {
                parsed.error = "--firmware takes demo or none, not '" + value + "'";
                return parsed;
            }
        } else if (name == "--call-timeout" || name == "--ready-timeout" || name == "--client-grace") {
            if (!takeValue())
                return parsed;
            std::uint32_t ms;
            if (!parseMilliseconds(value, ms)) {
                parsed.error = name + " takes milliseconds from 1 to 3600000, not '" + value + "'";
                return parsed;
            }
            (name == "--call-timeout"    ? parsed.options.callTimeoutMs
             : name == "--ready-timeout" ? parsed.options.readyTimeoutMs
                                         : parsed.options.clientGraceMs) = ms;
        } else {
            parsed.error = "unknown option '" + option + "' (see --help)";
            return parsed;
        }
    }
    parsed.ok = true;
    return parsed;
}

std::string helpText()
{
    return R"(Usage: BoardSim [--firmware demo|none] [--call-timeout MS] [--ready-timeout MS]
                [--client-grace MS] [--help] [--version]

A running simulation of the evaluation board, for the front panel and its bridge. At start it
publishes its token file in the token directory ($VELMORA_SIMTOKEN_DIR, else
~/Documents/Velmora/Simulations), serves its service registry, name service, ExtApps, the input
mailboxes and the SimControl server, and prints "ready PID".

Options:
  --firmware demo   (default) run the demo firmware, in the board's own wiring:
                      LED            port 1 bit 18 (0 = lit), blinks at 1 Hz
                      left digit     port 2 bits 0..7, right digit port 3 bits 0..7: segment
                                     masks, 0 = lit; bit 0 top, 1 upper right, 2 lower right,
                                     3 bottom, 4 lower left, 5 upper left, 6 middle, 7 point
                      tact switches  port 0 bit 4 "1" and bit 5 "2" (active low), bit 6 "3" and
                                     bit 7 "4" (active high)
                      DIP switches   port 4 bits 0..7 (0 = on)
                    The digits show a two-digit hex counter: "1" counts up, "2" counts down,
                    "3" resets it, "4" stops and starts the blinking. While any DIP switch is
                    on, the digits show the DIP value in hex with both points lit.
  --firmware none   post nothing of its own (for tests)
                    With either firmware, a client that creates an output mailbox gets that
                    port's current value at once.
  --call-timeout MS give up a call to a client after MS milliseconds (default 10000)
  --ready-timeout MS
                    wait at most MS milliseconds for a client that asked for time during a
                    checkpoint or restore (default 20000)
  --client-grace MS count a client as gone (dropping its mailbox, registration or callback)
                    only after calls to it have failed as if it were gone for MS milliseconds
                    (default 10000); meanwhile a delivery is tried again and later messages
                    wait, in order (at most 10000; past that, the oldest waiting ones go)
  --help            this text
  --version         print the version

Environment:
  VELMORA_SIMTOKEN_DIR     token directory (default ~/Documents/Velmora/Simulations)
  VELMORA_SIM_STARTER_KEY  written into the token, for the launcher of this simulation
  ORBendPoint              endpoint of the broker (default giop:tcp:127.0.0.1:, loopback only)

Console commands, one per line on standard input:
  out PORT VALUE         the port's output takes VALUE (decimal, or hex with 0x) and
                         {u32 4, u32 VALUE} goes into HARDWARE.FGPIO_PORT.DigitalOut
  send MAILBOX ENTRY...  deliver one message; ENTRY is TYPE:VALUE, TYPE one of
                         u8 u16 u32 u64 i8 i16 i32 i64 str bool char double
                         (in str and char: \s blank, \\ backslash, \xHH any byte)
  sendraw MAILBOX HEX    deliver a raw form given as hex bytes, unchecked
  checkpoint NAME        save the board under NAME, with the clients' notifications
  restore NAME           bring NAME back; every simulation object is replaced
  restart                start the simulation again from power-on
  terminate              tell the clients that the session ends
  refuse MAILBOX         later createMailBox calls for MAILBOX fail
  call PROCESSOR ARG...  call a client's command processor and print its result
  burst PORT COUNT       deliver the values 0 to COUNT-1 into the port's output mailbox as
                         fast as the client takes them, then print the time taken
  ports                  print every port's input and output value
  quit                   withdraw the token and exit (so do SIGINT and SIGTERM; end of input
                         does not)

Trace on standard output, one line per event, e.g. "ready PID", "created MAILBOX VALUE",
"posted MAILBOX ENTRY...", "delivered MAILBOX", "undelivered MAILBOX REASON",
"registered CLASSNAME ID", "client-ready ID"; bad commands get an "error ..." line.
)";
}

std::string versionText()
{
    return std::string("BoardSim ") + BOARD_VERSION + "\n";
}

} // namespace nBoardSim
