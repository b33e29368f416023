// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `boardctl watch`: the board in a terminal. The LED, both digits as seven-segment figures, the
// switches and every port's input and output value, redrawn as lines arrive. Keys: 1-4 press a
// tact switch (held 100 ms), a-h toggle DIP switch 1-8, q quits. The terminal is restored on
// every way out: q, the signals that end the view, the bridge ending, an exception.

#include "ctl/BoardDriver.h"
#include "ctl/BoardState.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// Runs until q or one of the signals in `quitSignals` (which the caller has blocked); returns the
// signal that ended it, 0 for q.
int runWatchView(BoardState &state, BoardDriver &driver, const std::string &title, const sigset_t &quitSignals);

// The seven-segment figure of a digit's lit segments: five lines of five characters, the point
// in a sixth column.
std::vector<std::string> digitFigure(std::uint8_t litMask);

} // namespace ctl
