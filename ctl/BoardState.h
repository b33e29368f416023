// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What boardctl knows of the board: the last output and input value of every port as the bridge's
// lines told it, the lines of the last seconds, and whether the bridge still runs. Waits are
// event-driven: every port line wakes the waiters, which test their condition at once.

#include "board/PortEvent.h"
#include "board/Wiring.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace board {
class VcdWriter;
}

namespace ctl {

class BoardState
{
public:
    using Clock = std::chrono::steady_clock;

    struct Snapshot
    {
        std::array<std::optional<std::uint32_t>, board::PORT_COUNT> outputs{};
        std::array<std::optional<std::uint32_t>, board::PORT_COUNT> inputs{};
        bool relayEnded = false;
        int relayExitCode = 0;
        bool interrupted = false; // the user asked to stop

        // True once no wait can come true any more.
        bool over() const { return relayEnded || interrupted; }

        // Both digits as text ("03", "4.0."); nothing until ports 2 and 3 have been seen.
        std::optional<std::string> digits() const;
        // Nothing until port 1 has been seen.
        std::optional<bool> ledLit() const;
    };

    struct TimedLine
    {
        Clock::time_point at;
        std::string line;
    };

    explicit BoardState(std::chrono::milliseconds history = std::chrono::seconds(5));

    // Every line of the bridge, from its reader thread. Port lines change the state (and go to
    // the trace when one is set); all lines go to the history, the others to the observer.
    void onLine(const std::string &line, Clock::time_point arrived);
    void onRelayEnded(int exitCode);
    // Ends every wait, now and later (a quit signal).
    void interrupt();

    // Records every port line from now on; null stops. The writer must outlive its use here.
    void setTrace(board::VcdWriter *trace);
    // Sees every line that is not a port line after the state took it (reader thread): the
    // bridge's messages, for printing.
    void setObserver(std::function<void(const std::string &line, Clock::time_point at)> observer);
    // Sees every port value after the state took it (reader thread), in order: for front ends
    // that follow the board change by change.
    void setPortObserver(std::function<void(const board::PortEvent &event, Clock::time_point at)> observer);

    Snapshot snapshot() const;
    // Waits until `holds` is true of the state, the deadline passes, the bridge ends or the wait
    // is interrupted; returns
    // whether it holds, with the state it saw last in *last.
    bool waitUntil(const std::function<bool(const Snapshot &)> &holds, Clock::time_point deadline,
                   Snapshot *last = nullptr) const;
    // Waits until a line that is exactly `line`, not a port line, arrives after `since` lines.
    bool waitForLine(const std::string &line, std::uint64_t since, Clock::time_point deadline) const;
    // Lines seen so far: a starting point for waitForLine.
    std::uint64_t lineCount() const;

    // The lines of the last `history` before now, oldest first.
    std::vector<TimedLine> recentLines() const;

private:
    std::chrono::milliseconds m_history;
    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_changed;
    Snapshot m_state;
    std::deque<TimedLine> m_recent;
    std::uint64_t m_lineCount = 0;
    std::map<std::string, std::uint64_t> m_lastIndexOf; // non-port line -> its line number
    board::VcdWriter *m_trace = nullptr;
    std::function<void(const std::string &, Clock::time_point)> m_observer;
    std::function<void(const board::PortEvent &, Clock::time_point)> m_portObserver;
};

} // namespace ctl
