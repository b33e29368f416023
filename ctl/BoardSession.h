// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// boardctl's link to a running simulation: it finds the simulation in the token directory
// ($VELMORA_SIM_PID picks one), starts PinRelay for it and waits until the bridge relays. Port
// lines feed a BoardState; inputs go out as the bridge's input lines.

#include "ctl/BoardDriver.h"
#include "ctl/BoardState.h"
#include "ctl/RelayLink.h"
#include "ctl/SerialLink.h"
#include "ctl/SerialLog.h"
#include "ctl/SimControlLink.h"

#include "board/Wiring.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nVelmora {
class SimulationList;
}

namespace ctl {

class BoardSession : public BoardDriver
{
public:
    enum class Outcome {
        Connected,
        NoSimulation, // none announced (or the chosen one not) within the time-out
        RelayFailed,  // the bridge could not be started or ended before it relayed
    };

    explicit BoardSession(BoardState &state);
    ~BoardSession() override;

    // Waits at most `timeout` for the simulation and for the bridge's line loop; *message says
    // what went wrong otherwise.
    Outcome connect(std::chrono::milliseconds timeout, std::string *message);
    // Before connect: the bridge also reports every checkpoint, restore and restart of the
    // simulation, from whomever it came, as a line (board/SessionStepLine.h), for a recording.
    void reportSessionSteps() { m_reportSteps = true; }

    // Ends the bridge (and the control session); the bridge's exit code when it ran.
    std::optional<int> close();

    int simulationPid() const { return m_pid; }

    std::uint32_t input(int port) const override;
    bool setInput(int port, std::uint32_t value) override;
    // The log stays readable after close().
    const SerialLog *serialLog() const override { return m_serialOpened ? &m_serialLog : nullptr; }
    bool writeSerial(const std::string &bytes, Clock::time_point deadline, std::string *error) override;
    // Sees what the firmware sends from now on (for a recording); null stops.
    void setSerialObserver(std::function<void(const std::string &bytes, Clock::time_point at)> observer)
    {
        m_serialLog.setObserver(std::move(observer));
    }
    // Why the serial line is not there (empty while it is).
    std::string serialProblem() const override { return m_serialProblem; }
    bool checkpoint(const std::string &name, Clock::time_point deadline, std::string *error) override;
    bool restore(const std::string &name, Clock::time_point deadline, std::string *error) override;
    bool restart(Clock::time_point deadline, std::string *error) override;

private:
    SimControlLink *control(std::string *error);

    BoardState &m_state;
    std::unique_ptr<nVelmora::SimulationList> m_list;
    std::unique_ptr<RelayLink> m_relay;
    std::unique_ptr<SimControlLink> m_control;
    SerialLog m_serialLog;
    std::unique_ptr<SerialLink> m_serial;     // made while connecting; null without the line
    std::string m_serialProblem;
    std::atomic<bool> m_serialOpened{false};
    std::mutex m_serialWriteMutex;            // one writer at a time on the line
    std::string m_extAppsSIOR;
    int m_pid = 0;
    bool m_reportSteps = false;
    mutable std::mutex m_inputMutex;
    std::array<std::uint32_t, board::PORT_COUNT> m_inputs = board::INITIAL_INPUTS;
};

// The variable that names another bridge program, as for the panel.
constexpr const char *RELAY_OVERRIDE_VARIABLE = "BOARDPANEL_RELAY";
// The variable that picks one simulation by its process id.
constexpr const char *SIM_PID_VARIABLE = "VELMORA_SIM_PID";

} // namespace ctl
