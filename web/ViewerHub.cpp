// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/ViewerHub.h"

#include "web/Sockets.h"
#include "web/ViewerSocket.h"

#include <algorithm>
#include <vector>

namespace web {

namespace {

constexpr int FRAME_MS = (1000 + ViewerHub::FRAMES_PER_SECOND - 1) / ViewerHub::FRAMES_PER_SECOND;
// How long the viewers' sockets rest once all viewers together have used their allowance.
constexpr int RESUME_MS = 100;

} // namespace

struct ViewerHub::Viewer
{
    QByteArray peer;
    bool dirty = true;
    // The state part of the last frame sent (shared with the other viewers' copies): a frame that
    // would tell the viewer nothing new is not sent.
    QString lastState;
    // Sent even when nothing changed: the answer to a view request.
    bool mustSend = false;
    bool wantsLog = false;
    std::uint64_t logCursor = 0;
    bool wantsSerial = false;
    std::uint64_t serialCursor = 0;
    std::string lastSerialTail; // the line under way and the problem, as last sent
    std::string serialRefusal;  // why this viewer's last serial text was not sent
    std::bitset<board::TACT_COUNT> held; // tact switch n at bit n - 1
    // Message allowance: a token bucket refilled at MESSAGES_PER_SECOND.
    double allowance = BURST_MESSAGES;
    QElapsedTimer sinceRefill;

    bool takeAllowance()
    {
        allowance = std::min(BURST_MESSAGES, allowance + sinceRefill.restart() * MESSAGES_PER_SECOND / 1000.0);
        if (allowance < 1)
            return false;
        allowance -= 1;
        return true;
    }
};

ViewerHub::ViewerHub(BoardFeed &feed, InputSink sink, SerialSink serialSink, QObject *parent)
    : QObject(parent), m_feed(feed), m_sink(std::move(sink)), m_serialSink(std::move(serialSink)),
      m_inputs(board::INITIAL_INPUTS)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, &ViewerHub::flush);
    connect(&m_feed, &BoardFeed::changed, this, &ViewerHub::markAllDirty);
    m_sinceFlush.start();
    m_sinceTotalRefill.start();
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, this, &ViewerHub::resumeReading);
}

ViewerHub::~ViewerHub()
{
    closeAll();
}

void ViewerHub::addViewer(ViewerSocket *key)
{
    auto viewer = std::make_unique<Viewer>();
    viewer->peer = peerKey(key->peerAddress());
    viewer->logCursor = m_feed.lineCount();
    viewer->sinceRefill.start();
    connect(key, &ViewerSocket::textReceived, this, [this, key](const QByteArray &text) { onMessage(key, text); });
    connect(key, &ViewerSocket::binaryReceived, this,
            [this, key] { refuse(key, QStringLiteral("binary messages are not accepted")); });
    connect(key, &ViewerSocket::disconnected, this, [this, key] { remove(key); });
    connect(key, &ViewerSocket::bytesWritten, this, [this, key] {
        const auto it = m_viewers.find(key);
        if (it != m_viewers.end() && it->second->dirty && key->bytesToWrite() <= STALL_BYTES)
            scheduleFlush();
    });
    if (m_readingPaused)
        key->setReading(false);
    // The whole state at once: a late joiner does not wait for the next change.
    const QByteArray whole = formatState(currentView(), nullptr);
    viewer->lastState = QString::fromUtf8(whole);
    viewer->dirty = false;
    m_viewers.emplace(key, std::move(viewer));
    key->sendText(whole);
}

int ViewerHub::viewersFrom(const QByteArray &peerKey) const
{
    int count = 0;
    for (const auto &entry : m_viewers)
        count += entry.second->peer == peerKey ? 1 : 0;
    return count;
}

qint64 ViewerHub::queuedBytes() const
{
    qint64 total = 0;
    for (const auto &entry : m_viewers)
        total += entry.first->bytesToWrite();
    return total;
}

void ViewerHub::closeAll()
{
    const auto viewers = std::move(m_viewers);
    m_viewers.clear();
    for (const auto &entry : viewers) {
        entry.first->disconnect(this);
        entry.first->close(websocket::GOING_AWAY, QStringLiteral("the server stops"));
    }
}

void ViewerHub::onMessage(ViewerSocket *socket, const QByteArray &text)
{
    const auto it = m_viewers.find(socket);
    if (it == m_viewers.end())
        return;
    Viewer &viewer = *it->second;
    if (!viewer.takeAllowance()) {
        refuse(socket, QStringLiteral("too many messages"));
        return;
    }
    takeTotalAllowance();
    QString error;
    const std::optional<ViewerMessage> message = parseViewerMessage(text, &error);
    if (!message) {
        refuse(socket, error);
        return;
    }
    switch (message->kind) {
    case ViewerMessage::Kind::Tact:
        viewer.held.set(static_cast<std::size_t>(message->number - 1), message->on);
        setTact(message->number);
        break;
    case ViewerMessage::Kind::Dip:
        setDip(message->number, message->on);
        break;
    case ViewerMessage::Kind::Toggle:
        setDip(message->number, !m_dipOn[static_cast<std::size_t>(message->number - 1)]);
        break;
    case ViewerMessage::Kind::View:
        viewer.wantsLog = message->on;
        viewer.logCursor = m_feed.lineCount();
        viewer.dirty = true;
        viewer.mustSend = true;
        scheduleFlush();
        break;
    case ViewerMessage::Kind::SerialView: {
        viewer.wantsSerial = message->on;
        // A viewer that asks gets the lines kept so far, as a page that opens the pane expects.
        const std::uint64_t count = m_feed.serialLineCount();
        viewer.serialCursor = count > BoardFeed::SERIAL_LINES ? count - BoardFeed::SERIAL_LINES : 0;
        viewer.lastSerialTail.clear();
        viewer.dirty = true;
        viewer.mustSend = true;
        scheduleFlush();
        break;
    }
    case ViewerMessage::Kind::Serial: {
        // Sent as typed, like a switch: the board's answer comes back in the lines.
        // A well-formed message the board cannot take now is no misbehaviour: the viewer is told.
        std::string why = "the server has no serial line";
        viewer.serialRefusal.clear();
        if (!m_serialSink || !m_serialSink(message->text, &why)) {
            viewer.serialRefusal = "not sent: " + why;
            viewer.dirty = true;
            viewer.mustSend = true;
            scheduleFlush();
        }
        break;
    }
    }
}

bool ViewerHub::takeTotalAllowance()
{
    m_totalAllowance = std::min(TOTAL_BURST, m_totalAllowance + m_sinceTotalRefill.restart() * TOTAL_MESSAGES_PER_SECOND / 1000.0);
    m_totalAllowance -= 1;
    if (m_totalAllowance >= 1 || m_readingPaused)
        return true;
    // Spent: no socket is read until some allowance is back; the messages wait in the network.
    m_readingPaused = true;
    for (auto &entry : m_viewers)
        entry.first->setReading(false);
    m_resumeTimer.start(RESUME_MS);
    return false;
}

void ViewerHub::resumeReading()
{
    m_readingPaused = false;
    if (m_viewers.empty())
        return;
    // Each viewer in turn is read first, so that the allowance is not always the same one's.
    std::vector<ViewerSocket *> order;
    for (const auto &entry : m_viewers)
        order.push_back(entry.first);
    const std::size_t first = m_resumeTurn++ % order.size();
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first), order.end());
    for (ViewerSocket *socket : order)
        socket->setReading(true);
}

void ViewerHub::refuse(ViewerSocket *socket, const QString &reason)
{
    // The close frame's reason has room for 123 bytes.
    socket->close(websocket::POLICY_VIOLATED, reason.left(120));
    remove(socket);
}

void ViewerHub::remove(ViewerSocket *socket)
{
    const auto it = m_viewers.find(socket);
    if (it == m_viewers.end())
        return;
    std::unique_ptr<Viewer> viewer = std::move(it->second);
    m_viewers.erase(it);
    socket->disconnect(this);
    if (m_readingPaused)
        socket->setReading(true); // for its close handshake
    // A viewer that goes while it holds a switch lets go of it.
    for (int n = 1; n <= board::TACT_COUNT; ++n)
        if (viewer->held.test(static_cast<std::size_t>(n - 1)))
            setTact(n);
}

void ViewerHub::setTact(int number)
{
    // A switch is down while any viewer holds it.
    bool pressed = false;
    for (const auto &entry : m_viewers)
        pressed = pressed || entry.second->held.test(static_cast<std::size_t>(number - 1));
    const std::uint32_t value = board::withTact(m_inputs[board::TACT_PORT], number, pressed);
    if (value != m_inputs[board::TACT_PORT])
        post(board::TACT_PORT, value);
}

void ViewerHub::setDip(int number, bool on)
{
    m_dipOn[static_cast<std::size_t>(number - 1)] = on;
    const std::uint32_t value = board::dipPortValue(m_dipOn);
    if (value != m_inputs[board::DIP_PORT])
        post(board::DIP_PORT, value);
}

void ViewerHub::post(int port, std::uint32_t value)
{
    m_inputs[static_cast<std::size_t>(port)] = value;
    m_sink(port, value);
    markAllDirty();
}

void ViewerHub::markAllDirty()
{
    for (auto &entry : m_viewers)
        entry.second->dirty = true;
    scheduleFlush();
}

void ViewerHub::scheduleFlush()
{
    if (m_flushTimer.isActive())
        return;
    m_flushTimer.start(static_cast<int>(std::max<qint64>(0, FRAME_MS - m_sinceFlush.elapsed())));
}

BoardView ViewerHub::currentView() const
{
    BoardView view = m_feed.view();
    for (int n = 1; n <= board::TACT_COUNT; ++n)
        view.tactPressed[static_cast<std::size_t>(n - 1)] = board::tactPressed(m_inputs[board::TACT_PORT], n);
    view.dipOn = m_dipOn;
    return view;
}

void ViewerHub::flush()
{
    // Lines from here on are news for the next frame.
    m_feed.rearm();
    const BoardView view = currentView();
    // Made once for all viewers and compared with what each has: a line that changes nothing
    // shown (a port written with the value it holds) sends nothing to viewers without the log.
    const QByteArray plainBytes = formatState(view, nullptr);
    const QString plain = QString::fromUtf8(plainBytes);
    bool sent = false;
    // A socket may close (and leave the table) while it is written to.
    std::vector<ViewerSocket *> sockets;
    for (const auto &entry : m_viewers)
        sockets.push_back(entry.first);
    for (ViewerSocket *socket : sockets) {
        const auto it = m_viewers.find(socket);
        if (it == m_viewers.end())
            continue;
        Viewer &viewer = *it->second;
        if (!viewer.dirty || socket->bytesToWrite() > STALL_BYTES)
            continue;
        viewer.dirty = false;
        if (viewer.wantsLog || viewer.wantsSerial) {
            std::uint64_t next = 0;
            LogPart log;
            if (viewer.wantsLog) {
                log = m_feed.logSince(viewer.logCursor, &next, LOG_BYTES_PER_FRAME);
                viewer.logCursor = next;
            }
            SerialPart serial;
            bool serialNews = false;
            if (viewer.wantsSerial) {
                serial = m_feed.serialSince(viewer.serialCursor, &next, SERIAL_BYTES_PER_FRAME);
                viewer.serialCursor = next;
                if (!viewer.serialRefusal.empty())
                    serial.problem += (serial.problem.empty() ? "" : "; ") + viewer.serialRefusal;
                const std::string tail = serial.partial + '\n' + serial.problem;
                serialNews = !serial.lines.empty() || serial.skipped != 0 || tail != viewer.lastSerialTail;
                viewer.lastSerialTail = tail;
            }
            if (!viewer.mustSend && log.lines.empty() && log.skipped == 0 && !serialNews && plain == viewer.lastState)
                continue;
            viewer.lastState = plain;
            viewer.mustSend = false;
            socket->sendText(formatState(view, viewer.wantsLog ? &log : nullptr, viewer.wantsSerial ? &serial : nullptr));
        } else {
            if (!viewer.mustSend && plain == viewer.lastState)
                continue;
            viewer.lastState = plain;
            viewer.mustSend = false;
            socket->sendText(plainBytes);
        }
        sent = true;
    }
    // A frame that sent nothing does not hold back the next change.
    if (sent)
        m_sinceFlush.restart();
}

} // namespace web
