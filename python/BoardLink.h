// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Python module holds for one board: the session through a PinRelay child (and the
// private simulation when it started one), the board's state, a trace when one is recorded, and
// the two queues Python reads at its own pace: the port changes in order and the bridge's
// messages. Plain C++: the binding adds the interpreter's side (the GIL, signals, exceptions).
//
// Thread contract: the queues are filled on the bridge's reader thread; every other method is
// called by one Python thread at a time (the binding holds the object's lock around calls).

#include "ctl/BoardSession.h"
#include "ctl/BoardState.h"
#include "ctl/PrivateSimulation.h"

#include "board/PortEvent.h"
#include "board/VcdWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pyboard {

class BoardLink
{
public:
    using Clock = std::chrono::steady_clock;

    struct Change
    {
        std::uint64_t sequence = 0;
        board::PortEvent event;
        double seconds = 0; // since the board was opened
    };

    struct Message
    {
        std::uint64_t sequence = 0;
        std::string line;
    };

    BoardLink();
    ~BoardLink(); // close()
    BoardLink(const BoardLink &) = delete;
    BoardLink &operator=(const BoardLink &) = delete;

    // A BoardSim with the demo firmware for this board alone; connect() then finds it.
    bool startSimulation(std::string *error);
    // Finds the simulation (the private one, else the one of process `pid`, else
    // $VELMORA_SIM_PID's, else the announced one) and starts the bridge; false with the reason.
    // Blocks for up to `timeout`; interrupt() ends it early.
    bool connect(std::optional<int> pid, std::chrono::milliseconds timeout, std::string *error);
    // Ends every wait of the state at once (a Ctrl-C); close() follows.
    void interrupt();
    // Ends the trace, the bridge and the private simulation. Idempotent.
    void close();
    bool closed() const { return m_closed.load(); }

    ctl::BoardState &state() { return m_state; }
    ctl::BoardSession &session() { return m_session; }
    const ctl::PrivateSimulation *simulation() const { return m_simulation.get(); }
    Clock::time_point openedAt() const { return m_openedAt; }

    // One trace at a time; false with the reason when it cannot be written or one is running.
    bool startTrace(const std::string &path, std::string *error);
    bool tracing() const { return m_trace != nullptr; }
    // Ends the trace; false with the reason when part of it could not be written.
    bool stopTrace(std::string *error);

    // The changes after `after` (a sequence number; 0: from the first kept), waiting until one
    // comes or the deadline passes. Only the latest CHANGES_KEPT are kept.
    std::vector<Change> changesAfter(std::uint64_t after, Clock::time_point deadline) const;
    // The sequence number of the latest change: a starting point for changesAfter.
    std::uint64_t lastChange() const;
    // The bridge's messages after `after`, waiting as above; wakes early once closed.
    std::vector<Message> messagesAfter(std::uint64_t after, Clock::time_point deadline) const;

    static constexpr std::size_t CHANGES_KEPT = 100000;
    static constexpr std::size_t MESSAGES_KEPT = 1000;

private:
    void onChange(const board::PortEvent &event, Clock::time_point at);
    void onMessage(const std::string &line);

    const Clock::time_point m_openedAt;
    ctl::BoardState m_state;
    ctl::BoardSession m_session;
    std::unique_ptr<ctl::PrivateSimulation> m_simulation;
    std::unique_ptr<board::VcdWriter> m_trace;
    std::atomic<bool> m_closed{false};

    mutable std::mutex m_queueMutex; // guards the queues and their counters
    mutable std::condition_variable m_queued;
    std::deque<Change> m_changes;
    std::uint64_t m_changeCount = 0;
    std::deque<Message> m_messages;
    std::uint64_t m_messageCount = 0;
    bool m_queuesClosed = false;
};

} // namespace pyboard
