// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/CheckSchedule.h"

// Decides when a session check is due, from a step flag and a time window; the flag keeps due()
// true until the caller reports back through checked().
constexpr std::chrono::seconds CheckSchedule::SETTLE;
constexpr std::chrono::seconds CheckSchedule::PERIOD;

void CheckSchedule::stepEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterStep = true;
}

void CheckSchedule::silent(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unconfirmedUntil = now + SETTLE;
    // The first answer after the silence is checked at once.
    m_lastCheck = Clock::time_point{};
}

bool CheckSchedule::due(Clock::time_point now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After silence at 10 s and a check at 11 s, the second half holds from 12 s until just before
    // 15 s.
    return m_afterStep || (now < m_unconfirmedUntil && now - m_lastCheck >= PERIOD);
}

void CheckSchedule::checked(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterStep = false;
    m_lastCheck = now;
}
