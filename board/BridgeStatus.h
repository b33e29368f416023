// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a front end knows about its bridge's link to a simulation, learnt only from what the
// bridge prints and from its exit: no look at the simulation itself. Every front end shows the
// same states with the same texts (the panel in its caption, the web page in its status line).

#include <cstdint>
#include <string>
#include <string_view>

namespace board {

class BridgeStatus
{
public:
    // Set to "1" in the bridge's environment, PinRelay reports each connection with CONNECTED_TEXT.
    static constexpr const char *REPORT_CONNECTION_VARIABLE = "PINRELAY_REPORT_CONNECTION";

    enum class Kind {
        Waiting,       // the bridge runs and looks for a simulation
        Connected,     // the bridge serves a simulation (its process id when the bridge said it)
        Lost,          // the simulation went away; the bridge waits for a new one
        AnotherBridge, // another bridge already serves the simulation; ours ends
        Ended,         // the bridge ended: its exit code and its last ERROR or FATAL line
        NotFound,      // the bridge program was not found or could not be started
    };

    // Texts of the bridge that move the state.
    static constexpr std::string_view WAITING_TEXT = "Waiting for simulation to get ready.";
    // Written by a bridge started with PINRELAY_REPORT_CONNECTION=1:
    // "Connected to simulation (PID n, host h)."
    static constexpr std::string_view CONNECTED_TEXT = "Connected to simulation (PID ";
    static constexpr std::string_view LOST_TEXT = "Simulation lost; waiting for a new one.";
    static constexpr std::string_view ANOTHER_BRIDGE_TEXT = "ERROR: another PinRelay (PID ";
    // The exit code of a bridge that found another one serving its simulation.
    static constexpr int ANOTHER_BRIDGE_EXIT = 3;

    Kind kind() const { return m_kind; }
    bool connected() const { return m_kind == Kind::Connected; }
    // Process id of the simulation while Connected; 0 when the bridge did not name it.
    std::int64_t simulationPid() const { return m_simulationPid; }
    // Its host as the bridge named it; empty when unknown.
    const std::string &simulationHost() const { return m_simulationHost; }
    // Process id of the other bridge (AnotherBridge); 0 when unknown.
    std::int64_t otherBridgePid() const { return m_otherBridgePid; }
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }
    // The last line of the bridge that began with "ERROR" or "FATAL"; empty when none.
    const std::string &lastError() const { return m_lastError; }

    // Each returns true when the state changed (kind or any detail shown).
    bool bridgeStarted();
    bool bridgeNotFound();
    bool lineReceived(std::string_view line);
    // The beginning of a line the bridge has not ended yet (its waiting text and dots).
    bool beginningReceived(std::string_view beginning);
    bool bridgeEnded(int exitCode, bool crashed);

    // The state in a few words, as a caption's suffix or a status line.
    std::string text() const;
    // The kind as one lower-case word for machine readers: "waiting", "connected", "lost",
    // "another-bridge", "ended", "not-found".
    static const char *kindName(Kind kind);

private:
    bool connectedLine(std::string_view rest);
    bool moveTo(Kind kind, std::int64_t simulationPid = 0, const std::string &host = std::string());

    Kind m_kind = Kind::Waiting;
    std::int64_t m_simulationPid = 0;
    std::string m_simulationHost;
    std::int64_t m_otherBridgePid = 0;
    int m_exitCode = 0;
    bool m_crashed = false;
    std::string m_lastError;
};

} // namespace board
