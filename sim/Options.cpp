// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Options.h"

#include "sim/console/EntryText.h"

#include <cstdlib>

namespace nBoardSim {

namespace {

// Accepts 1 to 3600000, which is one hour and fits a 32-bit value, so the cast loses nothing. On
// false `value` is left as it was.
bool parseMilliseconds(const std::string &text, std::uint32_t &value)
{
    std::uint64_t parsed;
    if (!parseUnsigned(text, 3600000, parsed) || parsed == 0)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

bool parseSpeed(const std::string &text, double &speed)
{
    // "max" is stored as 0. That cannot be mistaken for a factor, because the smallest one
    // accepted is 0.001.
    if (text == "max") {
        speed = 0;
        return true;
    }
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so `end` must have reached the end of the
    // text: "2x" is refused. The range is written as a negated "inside" test because strtod also
    // reads "nan", for which every comparison is false; the negation refuses it, where "below or
    // above" would let it through.
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.001 && value <= 1000))
        return false;
    speed = value;
    return true;
}

// pty, tcp:PORT, tcp:HOST:PORT or file:PATH.
bool parseSerial(const std::string &text, Options &options, std::string &error)
{
    if (text == "pty") {
        options.serial = Options::Serial::Pty;
        return true;
    }
    // The length test refuses a bare "file:" with no path. Everything after the prefix is the
    // path, further colons included.
    if (text.compare(0, 5, "file:") == 0 && text.size() > 5) {
        options.serial = Options::Serial::File;
        options.serialPath = text.substr(5);
        return true;
    }
    if (text.compare(0, 4, "tcp:") == 0) {
        const std::string rest = text.substr(4);
        const std::size_t colon = rest.rfind(':');
        const std::string host = colon == std::string::npos ? std::string() : rest.substr(0, colon);
        const std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
        std::uint64_t number = 0;
        // The digit test holds the port to plain decimal, whatever other forms parseUnsigned
        // takes. Port 0 is refused here, unlike for --gdb. The options are written only after all
        // tests, so a refused text leaves them unchanged, and it falls through to the message
        // below.
        if (parseUnsigned(port, 65535, number) && number > 0 && port.find_first_not_of("0123456789") == std::string::npos) {
            options.serial = Options::Serial::Tcp;
            options.serialHost = host;
            options.serialPort = static_cast<std::uint16_t>(number);
            return true;
        }
    }
    error = "--serial takes pty, tcp:PORT, tcp:HOST:PORT or file:PATH, not '" + text + "'";
    return false;
}

// PORT or HOST:PORT; an IPv6 host in brackets.
bool parseGdb(const std::string &text, Options &options, std::string &error)
{
    // As for the serial line, the last colon splits host and port. For "[::1]:1234" that is the
    // one after the bracket, giving "[::1]" and 1234.
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    // The brackets only keep the colons of an IPv6 address apart from the port's, so they are
    // taken off: "[::1]" becomes "::1". The size is tested first because front() and back() need a
    // text that is not empty.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::uint64_t number = 0;
    // ":PORT" as gdb's own "target remote :PORT" has it: loopback.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && parseUnsigned(port, 65535, number)) {
        // A flag of its own says that gdb is wanted, because port 0 is a valid choice (the system
        // picks one) and cannot also mean "off".
        options.gdb = true;
        options.gdbHost = host;
        options.gdbPort = static_cast<std::uint16_t>(number);
        return true;
    }
    error = "--gdb takes PORT or HOST:PORT (PORT 0 to 65535), not '" + text + "'";
    return false;
}

} // namespace

// Goes through the arguments from left to right and returns at the first mistake with its text in
// `error`; the options read up to then stay filled in, so a caller must look at `ok` before using
// them. An option given twice takes its last value. Every element is read as an option, so the
// program's name must not be among them.
ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    ParsedOptions parsed;
    // Counts by index because takeValue moves `i` on when an option's value is the next argument.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &option = arguments[i];
        std::string value;
        bool hasValue = false;
        std::string name = option;
        const std::size_t equals = option.find('=');
        // Splits "--name=value" at the first equals sign, so "--serial=file:a=b" keeps "file:a=b"
        // as its value. Short options such as -h are not split.
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = option.substr(0, equals);
            value = option.substr(equals + 1);
            // Kept apart from `value` because an empty value is still a value: "--firmware=" must
            // reach that option's own check and not swallow the next argument.
            hasValue = true;
        }
        // Gives the current option its value, from behind the equals sign or from the next
        // argument. On false the error is already set, so the callers just return.
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size()) {
                parsed.error = name + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it begins with dashes; the loop
            // then goes on behind it.
            value = arguments[++i];
            return true;
        };

        if (name == "--help" || name == "-h") {
            // Reading goes on after this, so a later bad option is still reported as an error.
            parsed.options.help = true;
        } else if (name == "--version") {
            parsed.options.version = true;
        } else if (name == "--firmware") {
            if (!takeValue())
                return parsed;
            // "demo" and "none" are reserved words. An image file with such a name has to be given
            // with a path, as in "./demo". Whether the file exists is not looked at here.
            if (value == "demo") {
                parsed.options.firmware = FirmwareKind::Demo;
            } else if (value == "none") {
                parsed.options.firmware = FirmwareKind::None;
            } else if (value.empty()) {
                parsed.error = "--firmware takes demo, none or an image file";
                return parsed;
            } else {
                parsed.options.firmware = FirmwareKind::File;
                parsed.options.firmwarePath = value;
            }
        } else if (name == "--speed") {
            if (!takeValue())
                return parsed;
            if (!parseSpeed(value, parsed.options.speed)) {
                parsed.error = "--speed takes max or a factor from 0.001 to 1000, not '" + value + "'";
                return parsed;
            }
        } else if (name == "--serial") {
            // takeValue has to run first, since it fills `value`. Either of the two that fails has
            // written parsed.error itself, so there is no text to add here.
            if (!takeValue() || !parseSerial(value, parsed.options, parsed.error))
                return parsed;
        } else if (name == "--gdb") {
            if (!takeValue() || !parseGdb(value, parsed.options, parsed.error))
                return parsed;
        } else if (name == "--gdb-wait") {
            parsed.options.gdbWait = true;
        } else if (name == "--call-timeout" || name == "--ready-timeout" || name == "--client-grace") {
            if (!takeValue())
                return parsed;
            // Set only when parseMilliseconds succeeds, and read only after that. The three
            // options share one range and one message; the conditional expression below chooses
            // the field that is assigned, so "--client-grace 500" sets clientGraceMs to 500 and
            // leaves the other two alone.
            std::uint32_t ms;
            if (!parseMilliseconds(value, ms)) {
                parsed.error = name + " takes milliseconds from 1 to 3600000, not '" + value + "'";
                return parsed;
            }
            (name == "--call-timeout"    ? parsed.options.callTimeoutMs
             : name == "--ready-timeout" ? parsed.options.readyTimeoutMs
                                         : parsed.options.clientGraceMs) = ms;
        } else {
            // Shows the argument as it was typed, with any "=value". A word that is no option at
            // all ends here too, as there are no positional arguments.
            parsed.error = "unknown option '" + option + "' (see --help)";
            return parsed;
        }
    }
    // Combinations are checked after the loop, so the order on the command line does not matter:
    // "--gdb-wait --gdb 1234" is as good as the reverse.
    if (parsed.options.gdbWait && !parsed.options.gdb) {
        parsed.error = "--gdb-wait needs --gdb: nothing else could let the core go";
        return parsed;
    }
    // Looks at the firmware chosen last, so "--firmware none --gdb 1234 --firmware demo" passes.
    if (parsed.options.gdb && parsed.options.firmware == FirmwareKind::None) {
        parsed.error = "--gdb needs a core to debug, not --firmware none";
        return parsed;
    }
    // The only place that reports success; every return above leaves before it.
    parsed.ok = true;
    return parsed;
}

std::string helpText()
{
    // A raw string, so the backslash forms such as \xHH are printed as written and each line break
    // and blank counts. A note placed inside would be printed too. The limits and defaults are
    // spelled out by hand: a change to a range, a default or an option's form has to be repeated
    // here and in the error messages above.
    return R"(Usage: BoardSim [--firmware demo|none|FILE] [--speed max|FACTOR]
                [--serial pty|tcp:[HOST:]PORT|file:PATH] [--gdb [HOST:]PORT] [--gdb-wait]
                [--call-timeout MS] [--ready-timeout MS] [--client-grace MS] [--help]
                [--version]

A running simulation of the evaluation board, for the front panel and its bridge: an ARM7TDMI
core (ARM and Thumb) with the board's memory and peripherals, running a firmware image. At start
it publishes its token file in the token directory ($VELMORA_SIMTOKEN_DIR, else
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
  --firmware FILE   run your own image: an ELF (32-bit little-endian ARM executable; its
                    loadable segments go to flash at 0x00000000 or SRAM at 0x40000000) or a
                    raw .bin loaded at 0. Execution starts at reset, address 0. An image that
                    cannot run is refused with the reason and exit code 2.
  --firmware none   no core; post nothing of its own (for tests)
                    With any firmware, a client that creates an output mailbox gets that
                    port's current value at once.
  --speed FACTOR    simulated time runs at FACTOR times real time (default 1: the demo's
                    500 ms blink lasts 500 ms); --speed max runs as fast as the host allows
  --serial pty      UART 0 on a pseudo-terminal; its path is printed as "serial-pty PATH"
  --serial tcp:[HOST:]PORT
                    UART 0 on a TCP port, loopback unless HOST is named; one client at a time
  --serial file:PATH
                    what the firmware sends on UART 0 is appended to PATH
                    Without --serial, each line the firmware sends is printed as
                    "serial TEXT" (escaped as in send) and the console's serial command sends.
  --gdb [HOST:]PORT serve gdb's remote protocol on a TCP port, loopback unless HOST is named
                    (PORT 0: the system chooses), printed as "gdb-listening ADDRESS:PORT":
                      gdb-multiarch FIRMWARE.elf -ex 'target remote :PORT'
                    One debugger at a time; breakpoints, steps, up to four watchpoints, memory
                    and registers. While it has the core halted, simulated time stands still,
                    the ports keep their levels and inputs wait for the firmware.
  --gdb-wait        with --gdb: the core waits at reset until the debugger continues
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
  serial TEXT...         send TEXT to the firmware's UART 0 (words joined by one blank;
                         \s blank, \\ backslash, \xHH any byte, \x0a a line end)
  quit                   withdraw the token and exit (so do SIGINT and SIGTERM; end of input
                         does not)

Trace on standard output, one line per event, e.g. "ready PID", "created MAILBOX VALUE",
"posted MAILBOX ENTRY...", "delivered MAILBOX", "undelivered MAILBOX REASON",
"registered CLASSNAME ID", "client-ready ID", "serial TEXT", "core-stopped", "gdb-attached",
"gdb-detached"; bad commands get an
"error ..." line. A register the firmware touches that nothing answers gives one WARNING line on
standard error per address (reads give 0, writes are ignored); an abort stops the core with an
ERROR line naming the address and the program counter, and a restart starts it again.
)";
}

std::string versionText()
{
    // Starting with a std::string makes the plus signs join text; two bare string literals cannot
    // be added.
    return std::string("BoardSim ") + BOARD_VERSION + "\n";
}

} // namespace nBoardSim
