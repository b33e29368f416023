// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/SimClock.h"

#include <algorithm>
#include <limits>

namespace nBoardSim {

namespace {

// Models simulation time as a straight line from an anchor, a real time paired with the simulation
// time read then, scaled by a rate and cut off at a limit. Setting or publishing moves the anchor;
// reading follows the line and raises a floor that later readings and publications cannot fall
// below. realTimeAt inverts the same line.
constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();
// How soon a time beyond the machine's promise is looked at again.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(2);

} // namespace

SimClock::SimClock()
    : m_origin(std::chrono::steady_clock::now()), m_originNs(0), m_limitNs(NO_LIMIT), m_floorNs(0)
{
}

std::uint64_t SimClock::nowLocked(RealTime real) const
{
    std::uint64_t ns = m_originNs;
    if (real > m_origin && m_rate > 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(real - m_origin).count();
        const double advanced = static_cast<double>(elapsed) * m_rate;
        // Compared as doubles before the cast back to integer: with origin 1000, limit 1500 and
        // rate 2, 300 ns of real time give 600 >= 500, so the clock reads 1500.
        const double room = static_cast<double>(m_limitNs - m_originNs);
        ns = advanced >= room ? m_limitNs : m_originNs + static_cast<std::uint64_t>(advanced);
    }
    ns = std::min(ns, m_limitNs);
    m_floorNs = std::max(m_floorNs, ns);
    return m_floorNs;
}

std::uint64_t SimClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return nowLocked(std::chrono::steady_clock::now());
}

void SimClock::set(std::uint64_t ns)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origin = std::chrono::steady_clock::now();
    m_originNs = ns;
    m_rate = 1.0;
    m_limitNs = NO_LIMIT;
    // Overwritten rather than raised, which is what lets a set move the clock backwards.
    m_floorNs = ns;
}

void SimClock::publish(std::uint64_t ns, double rate, std::uint64_t limitNs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origin = std::chrono::steady_clock::now();
    m_originNs = std::max(ns, m_floorNs);
    m_rate = rate;
    m_limitNs = std::max(limitNs, m_originNs);
}

SimClock::RealTime SimClock::realTimeAt(std::uint64_t ns) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const RealTime real = std::chrono::steady_clock::now();
    const std::uint64_t current = nowLocked(real);
    if (ns <= current)
        return real - std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(current - ns, 1000000000ull * 3600)));
    if (ns > m_limitNs || m_rate <= 0)
        return real + LOOK_AGAIN;
    // Clamped well inside the real clock's range: a timer asked for in centuries never fires anyway.
    constexpr double FAR = 1e9 * 3600 * 24 * 365 * 100;
    // The current reading is at least m_originNs, so the subtraction cannot wrap. At rate 2, a
    // time 3000 ns past the origin is due 1500 real ns after it.
    const double ahead = std::min(static_cast<double>(ns - m_originNs) / m_rate, FAR);
    return m_origin + std::chrono::nanoseconds(static_cast<std::int64_t>(ahead));
}

} // namespace nBoardSim
