#include "sim/board/SimClock.h"

namespace nBoardSim {

SimClock::SimClock() : m_origin(std::chrono::steady_clock::now()), m_originNs(0) {}

std::uint64_t SimClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto elapsed = std::chrono::steady_clock::now() - m_origin;
    return m_originNs + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

void SimClock::set(std::uint64_t ns)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origin = std::chrono::steady_clock::now();
    m_originNs = ns;
}

SimClock::RealTime SimClock::realTimeAt(std::uint64_t ns) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clamped well inside the real clock's range: a timer asked for in centuries never fires anyway.
    constexpr std::uint64_t FAR = 1000000000ull * 3600 * 24 * 365 * 100;
    if (ns >= m_originNs) {
        const std::uint64_t ahead = ns - m_originNs;
        return m_origin + std::chrono::nanoseconds(static_cast<std::int64_t>(ahead < FAR ? ahead : FAR));
    }
    const std::uint64_t behind = m_originNs - ns;
    return m_origin - std::chrono::nanoseconds(static_cast<std::int64_t>(behind < FAR ? behind : FAR));
}

} // namespace nBoardSim
