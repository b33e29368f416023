// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSerialView: the firmware's serial line in the panel, a window of its own beside the form
// ("シリアル表示" in the menu). The lines the firmware sent, in the log view's look (the last
// TLogMemo::MAX_LINES, bytes that are not UTF-8 as \xhh), and a line to type into: Enter sends it
// with a line end. It reaches the simulation the bridge serves through a session of the client
// library of its own (ctl/SerialLink.h), opened on a worker thread once it is shown and the
// simulation is known, and opened again when the bridge serves another simulation.
//
// The GUI thread only. Each turn of its timer takes at most TAKE_BYTES of what came, so a firmware
// that prints without pause neither stalls the window nor grows it: what it skips is said in a line.

#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "board/SerialLines.h"

class QLabel;
class QLineEdit;
class QTimer;
class TLogMemo;

namespace ctl {
class SerialLink;
class SerialLog;
}

class TSerialView : public QWidget {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 50;
    static constexpr std::size_t TAKE_BYTES = 64 * 1024;
    // A line that has no end yet is shown once nothing came for this long.
    static constexpr std::chrono::milliseconds PARTIAL_WAIT{100};

    explicit TSerialView(QWidget* parent = nullptr);
    ~TSerialView() override;

    // The simulation the bridge serves (0: none); a change opens the line to the new one.
    void setSimulation(qint64 pid);
    // Ends the session (before the program ends its broker).
    void closeLink();
    bool linked() const { return m_link != nullptr; }

    TLogMemo* SerialMemo = nullptr;
    QLineEdit* SerialInput = nullptr;
    QLabel* SerialStatus = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void poll();
    void send();
    void openIfWanted();
    void setStatus(const QString& text);

    std::unique_ptr<ctl::SerialLog> m_log;
    std::unique_ptr<ctl::SerialLink> m_link;
    // The worker that opens a session, and what it leaves for poll() once m_opened is set.
    std::thread m_opening;
    std::atomic<bool> m_opened{false};
    std::unique_ptr<ctl::SerialLink> m_openedLink;
    std::string m_openError;
    qint64 m_pid = 0;       // the simulation wanted
    qint64 m_linkedPid = 0; // the simulation of m_link, or of the one being opened
    std::uint64_t m_read = 0;
    board::SerialLines m_lines;
    std::chrono::steady_clock::time_point m_lastBytes;
    QTimer* m_timer = nullptr;
};
