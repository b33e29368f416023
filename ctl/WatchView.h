// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `boardctl watch`: the board in a terminal. The LED, both digits as seven-segment figures, the
// switches, every port's input and output value and the last lines of the firmware's serial line,
// redrawn as lines arrive. Keys: 1-4 press a tact switch (held 100 ms), a-h toggle DIP switch 1-8,
// `:` starts a line for the serial line (Enter sends it with a line end, Esc drops it), q quits. The terminal is restored on
// every way out: q, the signals that end the view, the bridge ending, an exception.

#include "ctl/BoardDriver.h"
#include "ctl/BoardState.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// Runs until q or one of the signals in `quitSignals` (which the caller has blocked); returns the
// signal that ended it, 0 for q.
// `serialSent` hears of every line sent on the serial line (for a recording).
int runWatchView(BoardState &state, BoardDriver &driver, const std::string &title, const sigset_t &quitSignals,
                 const std::function<void(const std::string &bytes, std::chrono::steady_clock::time_point at)>
                     &serialSent = {});

// The last `count` lines of serial text as the view shows them: escaped, the line end left out,
// the last line possibly without one yet, each cut to `width` characters.
std::vector<std::string> serialTail(const std::string &bytes, std::size_t count, std::size_t width);

// The seven-segment figure of a digit's lit segments: five lines of five characters, the point
// in a sixth column.
std::vector<std::string> digitFigure(std::uint8_t litMask);

} // namespace ctl
