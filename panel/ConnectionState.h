// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel knows about its link to a simulation: the board library's BridgeStatus, with Qt
// texts. The form shows it in its caption and in the status mark; the digits and the LED are drawn
// dimmed whenever it is not Connected.

#include "board/BridgeStatus.h"

#include <QString>
#include <QStringView>

class ConnectionState {
public:
    static constexpr const char* REPORT_CONNECTION_VARIABLE = board::BridgeStatus::REPORT_CONNECTION_VARIABLE;
    using Kind = board::BridgeStatus::Kind;

    Kind kind() const { return m_status.kind(); }
    bool connected() const { return m_status.connected(); }
    // Process id of the simulation while Connected; 0 when the bridge did not name it.
    qint64 simulationPid() const { return m_status.simulationPid(); }
    // Its host as the bridge named it; empty when unknown.
    QString simulationHost() const { return QString::fromStdString(m_status.simulationHost()); }
    // Process id of the other bridge (AnotherBridge); 0 when unknown.
    qint64 otherBridgePid() const { return m_status.otherBridgePid(); }
    int exitCode() const { return m_status.exitCode(); }
    bool crashed() const { return m_status.crashed(); }
    // The last line of the bridge that began with "ERROR" or "FATAL"; empty when none.
    QString lastError() const { return QString::fromStdString(m_status.lastError()); }

    // Each returns true when the state changed (kind or any detail shown).
    bool bridgeStarted() { return m_status.bridgeStarted(); }
    bool bridgeNotFound() { return m_status.bridgeNotFound(); }
    bool lineReceived(QStringView line) { return m_status.lineReceived(line.toUtf8().toStdString()); }
    // The beginning of a line the bridge has not ended yet (its waiting text and dots).
    bool beginningReceived(QStringView beginning)
    {
        return m_status.beginningReceived(beginning.toUtf8().toStdString());
    }
    bool bridgeEnded(int exitCode, bool crashed) { return m_status.bridgeEnded(exitCode, crashed); }

    // The state in a few words, as the caption's suffix and the status mark's tooltip.
    QString text() const { return QString::fromStdString(m_status.text()); }

private:
    board::BridgeStatus m_status;
};
