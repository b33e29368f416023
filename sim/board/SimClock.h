#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace nBoardSim {

// Simulation time in nanoseconds since the simulation started. It advances with real time and
// can be set (a restore goes back to the checkpoint's time, a restart to 0). Any thread.
class SimClock
{
public:
    using RealTime = std::chrono::steady_clock::time_point;

    SimClock();

    std::uint64_t now() const;
    // From now on the clock reads `ns` and advances from there.
    void set(std::uint64_t ns);
    // The real time at which the clock will read `ns` (in the past for times already passed).
    RealTime realTimeAt(std::uint64_t ns) const;

private:
    mutable std::mutex m_mutex; // guards m_origin and m_originNs
    RealTime m_origin;          // a real time ...
    std::uint64_t m_originNs;   // ... and the simulation time the clock read then
};

} // namespace nBoardSim
