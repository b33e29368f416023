// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The console language of the simulation: one command per line.
//
//   out PORT VALUE          send MAILBOX ENTRY...     sendraw MAILBOX HEX
//   checkpoint NAME         restore NAME              restart         terminate
//   refuse MAILBOX          call PROCESSOR ARG...     burst PORT COUNT
//   ports                   serial TEXT...            quit
//
// Parsing is pure: a line becomes a command or an error text, nothing else happens.

#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

enum class CommandKind
{
    Empty, // a blank line: nothing to do
    Out,
    Send,
    SendRaw,
    Checkpoint,
    Restore,
    Restart,
    Terminate,
    Refuse,
    Call,
    Burst,
    Ports,
    Serial,
    Quit
};

struct ConsoleCommand
{
    CommandKind kind = CommandKind::Empty;
    std::string name;                   // mailbox, checkpoint or processor name
    std::uint32_t port = 0;             // out, burst
    std::uint32_t value = 0;            // out: the value; burst: the count
    std::string raw;                    // send, sendraw: the raw form to deliver; serial: the bytes
    std::vector<std::string> arguments; // call
};

struct ParsedLine
{
    bool ok = false;
    ConsoleCommand command; // valid when ok
    std::string error;      // the text after "error " when not ok
};

ParsedLine parseConsoleLine(const std::string &line);

} // namespace nBoardSim
