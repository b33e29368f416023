#pragma once
// What the panel knows about its link to a simulation, learnt only from what the bridge prints
// and from its exit: no look at the simulation itself. The form shows it in its caption and in the
// status mark; the digits and the LED are drawn dimmed whenever it is not Connected.

#include <QString>
#include <QStringView>

class ConnectionState {
public:
    // Set to "1" in the bridge's environment, PinRelay reports each connection with CONNECTED_TEXT.
    static constexpr const char* REPORT_CONNECTION_VARIABLE = "PINRELAY_REPORT_CONNECTION";

    enum class Kind {
        Waiting,       // the bridge runs and looks for a simulation
        Connected,     // the bridge serves a simulation (its process id when the bridge said it)
        Lost,          // the simulation went away; the bridge waits for a new one
        AnotherBridge, // another bridge already serves the simulation; ours ends
        Ended,         // the bridge ended: its exit code and its last ERROR or FATAL line
        NotFound,      // the bridge program was not found or could not be started
    };

    // Texts of the bridge that move the state.
    static constexpr QStringView WAITING_TEXT = u"Waiting for simulation to get ready.";
    // Written by a bridge started with PINRELAY_REPORT_CONNECTION=1, as the panel starts it:
    // "Connected to simulation (PID n, host h)."
    static constexpr QStringView CONNECTED_TEXT = u"Connected to simulation (PID ";
    static constexpr QStringView LOST_TEXT = u"Simulation lost; waiting for a new one.";
    static constexpr QStringView ANOTHER_BRIDGE_TEXT = u"ERROR: another PinRelay (PID ";
    // The exit code of a bridge that found another one serving its simulation.
    static constexpr int ANOTHER_BRIDGE_EXIT = 3;

    Kind kind() const { return m_kind; }
    bool connected() const { return m_kind == Kind::Connected; }
    // Process id of the simulation while Connected; 0 when the bridge did not name it.
    qint64 simulationPid() const { return m_simulationPid; }
    // Its host as the bridge named it; empty when unknown.
    const QString& simulationHost() const { return m_simulationHost; }
    // Process id of the other bridge (AnotherBridge); 0 when unknown.
    qint64 otherBridgePid() const { return m_otherBridgePid; }
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }
    // The last line of the bridge that began with "ERROR" or "FATAL"; empty when none.
    const QString& lastError() const { return m_lastError; }

    // Each returns true when the state changed (kind or any detail shown).
    bool bridgeStarted();
    bool bridgeNotFound();
    bool lineReceived(QStringView line);
    // The beginning of a line the bridge has not ended yet (its waiting text and dots).
    bool beginningReceived(QStringView beginning);
    bool bridgeEnded(int exitCode, bool crashed);

    // The state in a few words, as the caption's suffix and the status mark's tooltip.
    QString text() const;

private:
    bool connectedLine(QStringView rest);
    bool moveTo(Kind kind, qint64 simulationPid = 0, const QString& host = QString());

    Kind m_kind = Kind::Waiting;
    qint64 m_simulationPid = 0;
    QString m_simulationHost;
    qint64 m_otherBridgePid = 0;
    int m_exitCode = 0;
    bool m_crashed = false;
    QString m_lastError;
};
