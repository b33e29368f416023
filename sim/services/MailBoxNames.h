// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/board/Board.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

// The board's own input mailboxes: "HARDWARE.GPIO.DigitalIn" and "HARDWARE.FGPIO_0.DigitalIn" to
// "HARDWARE.FGPIO_4.DigitalIn".
const std::vector<std::string> &inputMailBoxNames();
// The board's input mailboxes, the ports' and the serial line's: clients post into them and
// cannot create or destroy them.
std::vector<std::string> boardInputMailBoxNames();
bool isBoardInputMailBox(const std::string &mailbox);
// The port an input mailbox feeds (0..4, PORT_COUNT for the GPIO input); -1 for any other name.
int inputPortOf(const std::string &mailbox);
// "HARDWARE.FGPIO_<port>.DigitalOut", which clients create to follow a port's output.
std::string outputMailBoxName(std::uint32_t port);
// The port of an output mailbox name; -1 for any other name.
int outputPortOf(const std::string &mailbox);

} // namespace nBoardSim
