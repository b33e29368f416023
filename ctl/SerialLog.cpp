// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SerialLog.h"

#include <algorithm>

namespace ctl {

void SerialLog::append(const std::string &bytes, std::uint64_t lost, Clock::time_point at)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted even when the message brings no bytes.
        m_lost += lost;
        if (!bytes.empty()) {
            // Positions count from the start of the stream and m_base is that of the first byte
            // still held, so they stay valid when old bytes are cut.
            const std::uint64_t start = m_base + m_bytes.size();
            // The oldest time goes: the last seconds keep theirs, however many pieces came.
            if (m_pieces.size() >= PIECES)
                m_pieces.pop_front();
            m_pieces.push_back({start, at});
            m_bytes.append(bytes);
            // Cut in large steps, so a steady stream costs no copying per piece.
            if (m_bytes.size() > 2 * KEEP) {
                const std::size_t cut = m_bytes.size() - KEEP;
                m_bytes.erase(0, cut);
                m_base += cut;
                // A piece ends where the next starts, so the front one goes once the second starts
                // at or before m_base. With m_base 100 and starts 0, 60, 100 and 130, the pieces
                // at 0 and 60 go.
                while (m_pieces.size() > 1 && m_pieces[1].start <= m_base)
                    m_pieces.pop_front();
            }
        }
        ++m_wakes;
    }
    m_changed.notify_all();
    // The observer runs after m_mutex is released, so it may read the log. It must not call
    // setObserver(), which takes this same mutex and otherwise waits for a running call to finish.
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (m_observer && !bytes.empty())
        m_observer(bytes, at);
}

void SerialLog::setObserver(std::function<void(const std::string &bytes, Clock::time_point at)> observer)
{
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observer = std::move(observer);
}

// Changes the count without adding bytes, so that waiting calls look at their stop condition
// again.
void SerialLog::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_wakes;
    }
    m_changed.notify_all();
}

std::uint64_t SerialLog::end() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_base + m_bytes.size();
}

std::uint64_t SerialLog::lost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

std::string SerialLog::since(std::uint64_t from, std::uint64_t *start) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A position already cut moves up to the oldest byte held: asking from 200 with m_base 500
    // returns text from 500, and *start tells the caller so.
    const std::uint64_t begin = std::clamp<std::uint64_t>(from, m_base, m_base + m_bytes.size());
    if (start)
        *start = begin;
    return m_bytes.substr(static_cast<std::size_t>(begin - m_base));
}

std::string SerialLog::tail(std::size_t count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.substr(m_bytes.size() - std::min(count, m_bytes.size()));
}

std::string SerialLog::recent(Clock::duration span, Clock::time_point now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point since = now - span;
    // The first piece that came within the span; pieces are in order of arrival.
    const auto first = std::find_if(m_pieces.begin(), m_pieces.end(), [&](const Piece &p) { return p.at >= since; });
    if (first == m_pieces.end())
        return {};
    // The oldest piece may have lost its beginning to a cut, so its start can lie before m_base.
    const std::uint64_t begin = std::max(first->start, m_base);
    return m_bytes.substr(static_cast<std::size_t>(begin - m_base));
}

std::optional<std::uint64_t> SerialLog::findLocked(const std::string &text, std::uint64_t from) const
{
    const std::uint64_t begin = std::clamp<std::uint64_t>(from, m_base, m_base + m_bytes.size());
    const std::size_t at = m_bytes.find(text, static_cast<std::size_t>(begin - m_base));
    if (at == std::string::npos)
        return std::nullopt;
    // The position just behind the match, ready to be the next `from`: with m_base 100, "ok" found
    // at index 5 gives 107.
    return m_base + at + text.size();
}

std::optional<std::uint64_t> SerialLog::find(const std::string &text, std::uint64_t from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return findLocked(text, from);
}

std::optional<std::uint64_t> SerialLog::waitFor(const std::string &text, std::uint64_t from,
                                                Clock::time_point deadline, const std::function<bool()> &stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each look searches only what is new, plus enough before it for a match that spans pieces.
    std::uint64_t searchFrom = from;
    for (;;) {
        if (std::optional<std::uint64_t> found = findLocked(text, searchFrom))
            return found;
        const std::uint64_t end = m_base + m_bytes.size();
        const std::uint64_t overlap = text.empty() ? 0 : text.size() - 1;
        // Waiting for "ready" with the end at 120, the next search begins at 116, so a match whose
        // first four bytes are already here is still found. It never goes back before `from`.
        searchFrom = std::max(from, end > overlap ? end - overlap : 0);
        // Called with m_mutex held, so stop() must not call this log's locking methods, such as
        // end() or find().
        if (stop && stop())
            return std::nullopt;
        // Read under the lock that the wait releases, so an append() or wake() from here on
        // changes the count and is not missed.
        const std::uint64_t wakes = m_wakes;
        if (!m_changed.wait_until(lock, deadline, [&] { return m_wakes != wakes; }))
            return findLocked(text, searchFrom);
    }
}

bool SerialLog::waitForEnd(std::uint64_t position, Clock::time_point deadline, const std::function<bool()> &stop) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Compares positions in the stream, not bytes held, so a cut in append() does not undo
        // progress towards the target.
        if (m_base + m_bytes.size() >= position)
            return true;
        if (stop && stop())
            return false;
        const std::uint64_t wakes = m_wakes;
        if (!m_changed.wait_until(lock, deadline, [&] { return m_wakes != wakes; }))
            return m_base + m_bytes.size() >= position;
    }
}

} // namespace ctl
