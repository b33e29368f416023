// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scenario as read from its file: a name, a time limit and the steps in order, each with the
// line it came from.

#include "ctl/Duration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

enum class StepKind {
    WaitDigits,
    ExpectDigits,
    Press,
    Dip,
    WaitLed,
    ExpectLed,
    SetPort,
    WaitPort,
    ExpectPort,
    Sleep,
    Checkpoint,
    Restore,
    Restart,
    Screenshot,
    ExpectScreenshot,
    WaitSerial,
    ExpectSerial,
    SendSerial,
};

// The step's key in a scenario file ("wait-digits", ...).
const char *stepKeyword(StepKind kind);

struct Step
{
    StepKind kind = StepKind::Sleep;
    int line = 0;
    std::string text;               // digits; checkpoint name; picture as written in the file; serial bytes
    std::string file;               // picture, relative to the scenario file's folder
    std::uint32_t tolerance = 0;    // share of differing pixels, in parts per million
    bool on = false;                // LED state
    int number = 0;                 // tact switch
    std::vector<int> dips;          // DIP switches that are on
    int port = 0;
    std::uint32_t mask = 0xFFFFFFFFu;
    std::uint32_t value = 0;
    Milliseconds duration{0};       // within, hold or sleep

    // One line for the log: `wait-digits "01" within 2s`.
    std::string describe() const;
};

constexpr Milliseconds DEFAULT_WITHIN{5000};
constexpr Milliseconds DEFAULT_HOLD{100};
constexpr Milliseconds DEFAULT_SCENARIO_TIMEOUT{60000};

struct Scenario
{
    std::string file;
    std::string name;
    Milliseconds timeout = DEFAULT_SCENARIO_TIMEOUT;
    std::vector<Step> steps;
};

} // namespace ctl
