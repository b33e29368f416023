// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board as the server shows it, fed by the bridge's lines. Lines and the bridge's end arrive
// on the bridge's reader thread; the feed keeps the ports' values (ctl::BoardState), the link's
// state (board::BridgeStatus) and the last LOG_LINES lines, and tells the server's thread with one
// queued call that something changed; the next call comes only after the server has taken the
// news (rearm), so a flood of lines wakes the server's thread once per frame, not once per line.
// Memory stays bounded however fast lines come.

#include "board/SerialLines.h"
#include "ctl/BoardState.h"
#include "web/Protocol.h"

#include <QObject>

#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace web {

class BoardFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t LOG_LINES = 1000;
    static constexpr std::size_t SERIAL_LINES = 1000;
    // A longer line is kept cut to this length, with "..." at its end.
    static constexpr std::size_t MAX_LINE_BYTES = 4096;

    explicit BoardFeed(QObject *parent = nullptr);

    // Any thread.
    void takeLine(const std::string &line);
    void takeRelayEnd(int exitCode, bool crashed);
    void takeRelayNotFound();
    // What the firmware sent on its serial line; why there is no serial line ("" once there is).
    void takeSerial(const std::string &bytes);
    void takeSerialProblem(const std::string &problem);

    // The state now, with the inputs the server asked for filled in by the caller. Any thread.
    BoardView view() const;
    // The log lines after line number `cursor` (counted from the first line ever), and the
    // number to ask from next time; when they hold more than `maxBytes`, only the latest lines
    // that fit, the others counted as skipped.
    LogPart logSince(std::uint64_t cursor, std::uint64_t *next, std::size_t maxBytes = SIZE_MAX) const;
    // The number of lines seen so far: where a new viewer's log starts.
    std::uint64_t lineCount() const;
    // As logSince, for the serial line's last SERIAL_LINES lines, with the line under way.
    SerialPart serialSince(std::uint64_t cursor, std::uint64_t *next, std::size_t maxBytes = SIZE_MAX) const;
    std::uint64_t serialLineCount() const;
    // The server is about to read the state: the next change is news again.
    void rearm();

signals:
    // On the feed's thread; after it, no other until rearm().
    void changed();

private:
    void notify();

    ctl::BoardState m_ports{std::chrono::milliseconds(0)};
    mutable std::mutex m_mutex; // guards everything below
    board::BridgeStatus m_status;
    std::deque<std::string> m_log;
    std::uint64_t m_lineCount = 0;
    board::SerialLines m_serialSplit;
    std::deque<std::string> m_serial;
    std::uint64_t m_serialCount = 0;
    std::string m_serialProblem = "no simulation yet";
    bool m_notifyPending = false;
};

} // namespace web
