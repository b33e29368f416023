// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When the bridge looks whether its session still relays both ways (SessionCheck.h): once after
// every checkpoint, restore or restart, whose re-establishment may have failed in part, and after
// the simulation kept silent (the link may have been down, and the simulation may have counted the
// bridge as gone meanwhile), once it answers again and then once a second until it has answered for
// a few seconds. While all is well nothing is asked. Any thread.

#include <chrono>
#include <mutex>

class CheckSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    // How long after the last silence the output counts as unconfirmed, and how often it is
    // checked meanwhile.
    static constexpr std::chrono::seconds SETTLE{5};
    static constexpr std::chrono::seconds PERIOD{1};

    void stepEnded();
    void silent(Clock::time_point now);
    // Whether to check now, the simulation having just answered.
    bool due(Clock::time_point now) const;
    // A check was made and found all in place; or it was made while a step ran, which does not count.
    void checked(Clock::time_point now);

private:
    mutable std::mutex m_mutex; // guards the three below
    bool m_afterStep = false;
    Clock::time_point m_unconfirmedUntil{};
    Clock::time_point m_lastCheck{};
};
