// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BoardFeed.h"

#include <QMetaObject>

namespace web {

namespace {

// The latest of the kept lines from `cursor` on that fit in maxBytes (a line end counted each):
// `lines` gets them in order, `skipped` counts those from `cursor` on that are gone or did not fit.
// `kept` holds the last of `count` lines in all.
void latestThatFit(const std::deque<std::string> &kept, std::uint64_t count, std::uint64_t cursor,
                   std::size_t maxBytes, std::vector<std::string> &lines, std::uint64_t &skipped)
{
    // The number of the oldest kept line. With 1500 lines seen and 1000 kept it is 500, so a
    // cursor of 200 has lost 300.
    const std::uint64_t first = count - kept.size();
    if (cursor < first) {
        skipped = first - cursor;
        cursor = first;
    }
    std::uint64_t from = count;
    std::size_t bytes = 0;
    // Goes back from the newest line and stops at the first that does not fit, so the result has
    // no gaps. If the newest alone is too big, nothing is returned and all count as skipped.
    while (from > cursor) {
        const std::size_t size = kept[static_cast<std::size_t>(from - 1 - first)].size() + 1;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        --from;
    }
    // Unsigned, so the cursor must not lie beyond `count`.
    skipped += from - cursor;
    for (std::uint64_t i = from; i < count; ++i)
        lines.push_back(kept[static_cast<std::size_t>(i - first)]);
}

} // namespace

BoardFeed::BoardFeed(QObject *parent) : QObject(parent) {}

void BoardFeed::takeLine(const std::string &line)
{
    m_ports.onLine(line, ctl::BoardState::Clock::now());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The status gets the whole line; only the log's copy is cut.
        m_status.lineReceived(line);
        m_log.push_back(line.size() > MAX_LINE_BYTES ? line.substr(0, MAX_LINE_BYTES) + "..." : line);
        if (m_log.size() > LOG_LINES)
            m_log.pop_front();
        ++m_lineCount;
    }
    // Called after the block has released m_mutex: notify() locks it again, and a std::mutex
    // cannot be locked twice by one thread.
    notify();
}

void BoardFeed::takeRelayEnd(int exitCode, bool crashed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.bridgeEnded(exitCode, crashed);
    }
    notify();
}

void BoardFeed::takeRelayNotFound()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.bridgeNotFound();
    }
    notify();
}

void BoardFeed::notify()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A change already announced and not yet taken covers this one too.
        if (m_notifyPending)
            return;
        m_notifyPending = true;
    }
    // Queued, so that changed() is emitted from the event loop of the feed's thread and not on the
    // caller's.
    QMetaObject::invokeMethod(this, &BoardFeed::changed, Qt::QueuedConnection);
}

void BoardFeed::rearm()
{
    // Must come before the state is read: a change between a read and a later rearm would find the
    // flag still set and go unannounced.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifyPending = false;
}

BoardView BoardFeed::view() const
{
    // Taken before the lock, so ports and status may be from slightly different moments.
    const ctl::BoardState::Snapshot ports = m_ports.snapshot();
    BoardView view;
    view.outputs = ports.outputs;
    view.inputs = ports.inputs;
    std::lock_guard<std::mutex> lock(m_mutex);
    view.status = m_status;
    return view;
}

LogPart BoardFeed::logSince(std::uint64_t cursor, std::uint64_t *next, std::size_t maxBytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    LogPart part;
    // The lines and *next come from one lock, so a caller that passes *next back misses no line
    // unawares and gets none twice.
    latestThatFit(m_log, m_lineCount, cursor, maxBytes, part.lines, part.skipped);
    *next = m_lineCount;
    return part;
}

void BoardFeed::takeSerial(const std::string &bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One chunk may end several lines or none; the viewers are told in either case, as the
        // line under way may have grown.
        for (std::string &line : m_serialSplit.feed(bytes)) {
            m_serial.push_back(std::move(line));
            ++m_serialCount;
            if (m_serial.size() > SERIAL_LINES)
                m_serial.pop_front();
        }
    }
    notify();
}

void BoardFeed::takeSerialProblem(const std::string &problem)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same problem reported again is no news and wakes nobody.
        if (m_serialProblem == problem)
            return;
        m_serialProblem = problem;
    }
    notify();
}

SerialPart BoardFeed::serialSince(std::uint64_t cursor, std::uint64_t *next, std::size_t maxBytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SerialPart part;
    latestThatFit(m_serial, m_serialCount, cursor, maxBytes, part.lines, part.skipped);
    // The unfinished line comes on top of maxBytes and is not counted in *next; once finished it
    // arrives as an ordinary line.
    part.partial = m_serialSplit.partial();
    part.problem = m_serialProblem;
    *next = m_serialCount;
    return part;
}

std::uint64_t BoardFeed::serialLineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serialCount;
}

std::uint64_t BoardFeed::lineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineCount;
}

} // namespace web
