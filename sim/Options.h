// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

enum class FirmwareKind
{
    Demo, // the demo firmware shipped next to the program
    File, // the user's image
    None  // no core: the board only relays what clients and the console post
};


struct Options
{
    FirmwareKind firmware = FirmwareKind::Demo;
    std::string firmwarePath; // File
    // Simulated time against real time; 0 runs unpaced (--speed max).
    double speed = 1.0;
    // Where UART 0 goes: the trace (default), a pseudo-terminal, a TCP port or a file.
    enum class Serial
    {
        Trace,
        Pty,
        Tcp,
        File
    } serial = Serial::Trace;
    std::string serialHost;        // Tcp: empty for loopback
    std::uint16_t serialPort = 0;  // Tcp
    std::string serialPath;        // File
    // gdb's remote protocol on a TCP port (--gdb), loopback unless a host is named.
    bool gdb = false;
    std::string gdbHost;           // empty for loopback
    std::uint16_t gdbPort = 0;     // 0 lets the system choose; the trace tells which
    bool gdbWait = false;          // the core waits at reset until the debugger lets it go
    // Every call to a client (deliveries, callbacks, commands, notifications) gives up after this.
    std::uint32_t callTimeoutMs = 10000;
    // How long a checkpoint or restore waits for signalClientReady after a client answered false.
    std::uint32_t readyTimeoutMs = 20000;
    // A mailbox's client counts as gone only once its deliveries have failed for this long; a
    // link that breaks for a moment must not cost a live client its mailbox.
    std::uint32_t clientGraceMs = 10000;
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    bool ok = false;
    Options options;
    std::string error;
};

// The arguments after the program name.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);

// The text of --help.
std::string helpText();
// The text of --version.
std::string versionText();

} // namespace nBoardSim
