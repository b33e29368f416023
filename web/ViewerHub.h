// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The viewers of the board: every WebSocket the server accepted. All viewers see the same state;
// what any of them presses reaches the board in the order the messages arrive. Each viewer gets
// the whole state when it joins and then the latest state, coalesced, at most FRAMES_PER_SECOND
// times a second, never a backlog, and only when it differs from what that viewer has (or brings
// log lines); the first change after a quiet frame goes out at once. A viewer whose socket still
// holds more than STALL_BYTES unsent is skipped until it has drained, so a slow one costs bounded
// memory and slows no other; a frame's log lines are cut to LOG_BYTES_PER_FRAME, so that states
// alone never pass the socket's own bound (ViewerSocket::MAX_UNSENT_BYTES, where it is closed).
// A message that is not a known one closes that viewer's socket with the reason; so do more than
// BURST_MESSAGES at once or MESSAGES_PER_SECOND on average. All viewers together get
// TOTAL_MESSAGES_PER_SECOND (TOTAL_BURST at once): beyond that the viewers' sockets are not read
// for a moment, so further messages wait in the network, in order, and none is lost. Everything
// runs on the Qt thread.

#include "web/BoardFeed.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace web {

class ViewerSocket;

class ViewerHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int FRAMES_PER_SECOND = 60;
    static constexpr qint64 STALL_BYTES = 64 * 1024;
    static constexpr double MESSAGES_PER_SECOND = 100;
    static constexpr double BURST_MESSAGES = 200;
    static constexpr double TOTAL_MESSAGES_PER_SECOND = 500;
    static constexpr double TOTAL_BURST = 500;
    static constexpr std::size_t LOG_BYTES_PER_FRAME = 96 * 1024;
    // A frame's serial lines are cut likewise (the socket's bound holds both and a state).
    static constexpr std::size_t SERIAL_BYTES_PER_FRAME = 64 * 1024;

    // Posts one port's new input value to the board; false when the bridge no longer reads.
    using InputSink = std::function<bool(int port, std::uint32_t value)>;

    // Queues bytes for the firmware's serial line; false with the reason when they are not taken.
    using SerialSink = std::function<bool(const std::string &bytes, std::string *error)>;

    ViewerHub(BoardFeed &feed, InputSink sink, SerialSink serialSink = {}, QObject *parent = nullptr);
    ~ViewerHub() override;

    // Takes an accepted socket (which deletes itself once closed): it gets the whole state at once.
    void addViewer(ViewerSocket *socket);
    int viewerCount() const { return static_cast<int>(m_viewers.size()); }
    // The viewers from one peer (web::peerKey).
    int viewersFrom(const QByteArray &peerKey) const;
    // The bytes that wait in viewers' sockets, all together: what slow viewers cost.
    qint64 queuedBytes() const;
    // Closes every viewer's socket (the server is going away).
    void closeAll();

private:
    struct Viewer;

    void onMessage(ViewerSocket *socket, const QByteArray &text);
    bool takeTotalAllowance();
    void resumeReading();
    void refuse(ViewerSocket *socket, const QString &reason);
    void remove(ViewerSocket *socket);
    void setTact(int number);
    void setDip(int number, bool on);
    void post(int port, std::uint32_t value);
    void markAllDirty();
    void scheduleFlush();
    void flush();
    BoardView currentView() const;

    BoardFeed &m_feed;
    InputSink m_sink;
    SerialSink m_serialSink;
    std::map<ViewerSocket *, std::unique_ptr<Viewer>> m_viewers;
    std::array<std::uint32_t, board::PORT_COUNT> m_inputs;
    std::array<bool, board::DIP_COUNT> m_dipOn{};
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
    // All viewers' message allowance, as each viewer's own.
    double m_totalAllowance = TOTAL_BURST;
    QElapsedTimer m_sinceTotalRefill;
    bool m_readingPaused = false;
    QTimer m_resumeTimer;
    std::size_t m_resumeTurn = 0; // who is read first when reading resumes, in turn
};

} // namespace web
