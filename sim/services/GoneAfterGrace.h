// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <map>

namespace nBoardSim {

// Decides when a client whose calls fail as if it were gone counts as gone: only once its calls
// have failed so for the grace period, because the first call after a network outage may need a
// new connection that fails at once although the client lives. A call that completes starts it
// afresh. Not locked: its owner guards it.
template <typename Key>
class GoneAfterGrace
{
public:
    using Clock = std::chrono::steady_clock;

    explicit GoneAfterGrace(std::chrono::milliseconds grace) : m_grace(grace) {}

    void answered(const Key &key) { m_failingSince.erase(key); }
    // A call to `key` failed as gone: true when it has been failing for the grace period (and it
    // is forgotten then), false while it is still given time.
    bool failedAsGone(const Key &key, Clock::time_point now = Clock::now())
    {
        const auto since = m_failingSince.emplace(key, now).first->second;
        if (now - since < m_grace)
            return false;
        m_failingSince.erase(key);
        return true;
    }
    void forget(const Key &key) { m_failingSince.erase(key); }

private:
    const std::chrono::milliseconds m_grace;
    std::map<Key, Clock::time_point> m_failingSince;
};

} // namespace nBoardSim
