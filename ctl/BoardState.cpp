// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/BoardState.h"

#include "board/DigitText.h"
#include "board/VcdWriter.h"

namespace ctl {

namespace {

// Any port's input value 0x9999 ends the bridge.
constexpr std::uint32_t TERMINATOR_VALUE = 0x9999;

// A flood of lines must not grow the history without bound.
constexpr std::size_t HISTORY_LIMIT = 20000;

} // namespace

// Keeps the latest port values, a history of the received lines and the end of the bridge under
// one mutex, for threads that read or wait for them. onLine() stores and counts a line, wakes the
// waiting threads and then calls an observer; onRelayEnded() and interrupt() set flags and wake
// them too. An output port has no value before its first line, so readings derived from it are
// missing until then.
std::optional<std::string> BoardState::Snapshot::digits() const
{
    if (!outputs[board::LEFT_DIGIT_PORT] || !outputs[board::RIGHT_DIGIT_PORT])
        return std::nullopt;
    return board::digitsText(*outputs[board::LEFT_DIGIT_PORT], *outputs[board::RIGHT_DIGIT_PORT]);
}

std::optional<bool> BoardState::Snapshot::ledLit() const
{
    if (!outputs[board::LED_PORT])
        return std::nullopt;
    return board::ledLit(*outputs[board::LED_PORT]);
}

BoardState::BoardState(std::chrono::milliseconds history) : m_history(history) {}

void BoardState::onLine(const std::string &line, Clock::time_point arrived)
{
    std::optional<board::PortEvent> event = board::parseRelayLine(line);
    // The echo of the terminator that ends the bridge is no input of the board.
    if (event && event->direction == board::Direction::In && event->value == TERMINATOR_VALUE)
        event.reset();
    // Copied under the lock but called after it, so an observer may itself call snapshot() or
    // setObserver() without a deadlock. One that is replaced meanwhile can still receive this
    // line.
    std::function<void(const std::string &, Clock::time_point)> observer;
    std::function<void(const board::PortEvent &, Clock::time_point)> portObserver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event) {
            auto &values = event->direction == board::Direction::Out ? m_state.outputs : m_state.inputs;
            values[static_cast<std::size_t>(event->port)] = event->value;
            if (m_trace)
                m_trace->record(event->port, event->direction, event->value, arrived);
        }
        m_recent.push_back({arrived, line});
        // Age is measured against the line just added, so old lines stay in the queue while
        // nothing arrives.
        while (m_recent.size() > HISTORY_LIMIT || (!m_recent.empty() && arrived - m_recent.front().at > m_history))
            m_recent.pop_front();
        // Raised before the line is indexed, so its index is greater than any lineCount() read
        // before it arrived. waitForLine() relies on that.
        ++m_lineCount;
        if (!event) {
            // Messages and echoes of other ports are rare; a bounded index finds them for waits.
            if (m_lastIndexOf.size() >= 1000)
                m_lastIndexOf.clear();
            // A repeated line moves its entry forward, so a wait can tell a new echo from an old
            // one. Port lines are not entered and cannot be waited for by text.
            m_lastIndexOf[line] = m_lineCount;
        }
        if (event)
            portObserver = m_portObserver;
        else
            observer = m_observer;
    }
    m_changed.notify_all();
    if (observer)
        observer(line, arrived);
    if (portObserver)
        portObserver(*event, arrived);
}

void BoardState::onRelayEnded(int exitCode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.relayEnded = true;
        m_state.relayExitCode = exitCode;
    }
    m_changed.notify_all();
}

void BoardState::interrupt()
{
    {
        // Set under the mutex, or a thread between its test and its sleep could miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.interrupted = true;
    }
    m_changed.notify_all();
}

void BoardState::setTrace(board::VcdWriter *trace)
{
    // onLine() uses the trace with this mutex held, so once this returns the former writer is no
    // longer in use here and may be destroyed.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trace = trace;
}

void BoardState::setObserver(std::function<void(const std::string &, Clock::time_point)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void BoardState::setPortObserver(std::function<void(const board::PortEvent &, Clock::time_point)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_portObserver = std::move(observer);
}

BoardState::Snapshot BoardState::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// `holds` runs with the mutex held and must not call this object's locking methods. A condition
// that is already true returns at once, even past the deadline.
bool BoardState::waitUntil(const std::function<bool(const Snapshot &)> &holds, Clock::time_point deadline,
                           Snapshot *last) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool result = false;
    m_changed.wait_until(lock, deadline, [&] {
        result = holds(m_state);
        return result || m_state.over();
    });
    if (!result)
        result = holds(m_state);
    // Copied under the same lock as the last test, so *last is the very state the result speaks
    // of.
    if (last)
        *last = m_state;
    return result;
}

bool BoardState::waitForLine(const std::string &line, std::uint64_t since, Clock::time_point deadline) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto seen = [&] {
        const auto it = m_lastIndexOf.find(line);
        return it != m_lastIndexOf.end() && it->second > since;
    };
    // The second seen() separates a line that came from a wait that ended because the state was
    // over.
    return m_changed.wait_until(lock, deadline, [&] { return seen() || m_state.over(); }) && seen();
}

std::uint64_t BoardState::lineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineCount;
}

std::vector<BoardState::TimedLine> BoardState::recentLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    std::vector<TimedLine> lines;
    for (const TimedLine &line : m_recent)
        if (now - line.at <= m_history)
            lines.push_back(line);
    return lines;
}

} // namespace ctl
