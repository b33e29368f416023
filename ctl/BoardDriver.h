// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a scenario needs from the board besides its state: setting inputs, the firmware's serial
// line and asking the simulation for checkpoints, restores and restarts.

#include <chrono>
#include <cstdint>
#include <string>

namespace ctl {

class SerialLog;

class BoardDriver
{
public:
    using Clock = std::chrono::steady_clock;
    virtual ~BoardDriver() = default;

    // The input value last set for the port (the idle value before the first).
    virtual std::uint32_t input(int port) const = 0;
    // Sends the port's new input value; false when the bridge no longer reads.
    virtual bool setInput(int port, std::uint32_t value) = 0;

    // What the firmware sent on its serial line; null when the simulation offers no serial line.
    virtual const SerialLog *serialLog() const = 0;
    // Why there is no serial line.
    virtual std::string serialProblem() const = 0;
    // Sends bytes to the firmware's serial line; false with the reason when not all went by the deadline.
    virtual bool writeSerial(const std::string &bytes, Clock::time_point deadline, std::string *error) = 0;

    virtual bool checkpoint(const std::string &name, Clock::time_point deadline, std::string *error) = 0;
    virtual bool restore(const std::string &name, Clock::time_point deadline, std::string *error) = 0;
    virtual bool restart(Clock::time_point deadline, std::string *error) = 0;
};

} // namespace ctl
