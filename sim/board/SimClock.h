// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace nBoardSim {

// Simulation time in nanoseconds since the simulation started. Without a machine it advances
// with real time; with one, the machine publishes how far it got and how fast time may run on
// until it looks again. It can be set (a restore goes back to the checkpoint's time, a restart to
// 0). It never runs backwards between two sets. Any thread.
class SimClock
{
public:
    using RealTime = std::chrono::steady_clock::time_point;

    SimClock();

    std::uint64_t now() const;
    // From now on the clock reads `ns` and advances with real time from there.
    void set(std::uint64_t ns);
    // The machine's word: the clock reads `ns` now and runs on at `rate` times real time, but not
    // past `limitNs` (rate 0: it stands still).
    void publish(std::uint64_t ns, double rate, std::uint64_t limitNs);
    // The real time at which the clock will read `ns` (in the past for times already passed). A
    // time the machine has not promised yet is looked at again soon.
    RealTime realTimeAt(std::uint64_t ns) const;

private:
    std::uint64_t nowLocked(RealTime real) const;

    mutable std::mutex m_mutex;      // guards every member
    RealTime m_origin;               // a real time ...
    std::uint64_t m_originNs;        // ... and the simulation time the clock read then
    double m_rate = 1.0;
    std::uint64_t m_limitNs;
    mutable std::uint64_t m_floorNs; // the latest reading: the clock never goes below it
};

} // namespace nBoardSim
