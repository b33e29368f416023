// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/BoardSession.h"

#include "board/PortEvent.h"
#include "board/SessionStepLine.h"
#include "ctl/ChildProgram.h"
#include "discovery/SimulationList.h"

#include <cstdlib>
#include <map>
#include <thread>

namespace ctl {

namespace {

// Links a caller to a running simulation. connect() looks for the simulation, starts the bridge
// program for it and waits until a probe line has come back through BoardState; only then is the
// serial link made. Inputs go out through the bridge, while serial bytes and session requests use
// links of their own. The control link is made at the first checkpoint, restore or restart, and
// close() takes all of them down.
constexpr int REQUIRED_MAJOR_VERSION = 1;
constexpr std::uint32_t MINIMUM_MINOR_VERSION = 0;
constexpr auto SCAN_PAUSE = std::chrono::milliseconds(200);
const char *const EXTAPPS_SERVICE_NAME = "vlmExtApps";
// The bridge echoes every input line once its line loop runs, and posts nothing for a port the
// board does not have: the echo of this line says the bridge relays, without touching the board.
const char *const PROBE_LINE = "7:$0";
// BoardState::waitForLine() finds only lines that were not taken as port events, so the probe has
// to name a port outside 0..4.
const char *const PROBE_ECHO = "IN:7:$0";
// Exit code of a bridge that found another bridge serving the simulation.
constexpr int RELAY_EXIT_OTHER_BRIDGE = 3;

// Gives 0, meaning any simulation, when the variable is unset, empty or does not start with a
// number.
int wantedPid()
{
    const char *text = std::getenv(SIM_PID_VARIABLE);
    return text && *text ? std::atoi(text) : 0;
}

} // namespace

BoardSession::BoardSession(BoardState &state) : m_state(state) {}

BoardSession::~BoardSession()
{
    close();
}

BoardSession::Outcome BoardSession::connect(std::chrono::milliseconds timeout, std::string *message)
{
    // One deadline covers both waits: of 10 s, a simulation found after 4 s leaves 6 s for the
    // bridge's echo.
    const Clock::time_point deadline = Clock::now() + timeout;
    const int wanted = wantedPid();
    m_list = std::make_unique<nVelmora::SimulationList>(REQUIRED_MAJOR_VERSION, MINIMUM_MINOR_VERSION);
    int index = -1;
    for (;;) {
        for (int i = 0; i < m_list->count() && index < 0; ++i)
            if (wanted == 0 || m_list->pid(i) == wanted)
                index = i;
        // Tested after the search, so even a time-out of 0 looks through the list once.
        if (index >= 0 || Clock::now() >= deadline || m_state.snapshot().interrupted)
            break;
        std::this_thread::sleep_for(SCAN_PAUSE);
        m_list->refresh();
    }
    if (index < 0) {
        *message = wanted ? "no simulation with process id " + std::to_string(wanted) + " found"
                          : "no simulation found";
        return Outcome::NoSimulation;
    }
    m_pid = m_list->pid(index);
    // Without a name service the string stays empty, and both the serial line and the control link
    // are then reported as not offered.
    if (HVNameServiceTransportLayer::NameService *names = m_list->getNameService(index))
        m_extAppsSIOR = names->getSIOR(EXTAPPS_SERVICE_NAME);

    const char *overridden = std::getenv(RELAY_OVERRIDE_VARIABLE);
    const std::string program = findProgram("PinRelay", overridden ? overridden : "");
    if (program.empty()) {
        *message = "PinRelay not found next to boardctl or in PATH";
        return Outcome::RelayFailed;
    }
    // Both callbacks reach m_state through this session, so the BoardState must outlive the link.
    m_relay = std::make_unique<RelayLink>(
        [this](const std::string &line, Clock::time_point at) { m_state.onLine(line, at); },
        [this](int code) { m_state.onRelayEnded(code); });
    std::string error;
    std::map<std::string, std::string> environment{{SIM_PID_VARIABLE, std::to_string(m_pid)}};
    if (m_reportSteps)
        environment[board::REPORT_STEPS_VARIABLE] = "1";
    if (!m_relay->start(program, environment, &error)) {
        *message = "cannot start PinRelay: " + error;
        return Outcome::RelayFailed;
    }
    // Read before the probe is sent. Read afterwards, it could already include a quick echo, and
    // the wait for a newer line would miss it.
    const std::uint64_t since = m_state.lineCount();
    m_relay->send(PROBE_LINE);
    if (m_state.waitForLine(PROBE_ECHO, since, deadline)) {
        // The serial line has a session of its own; a simulation without one still has its ports.
        if (m_extAppsSIOR.empty())
            m_serialProblem = "the simulation offers no vlmExtApps service";
        else
            m_serial = SerialLink::connect(m_extAppsSIOR, m_serialLog, &m_serialProblem);
        // Kept apart from m_serial, which close() resets, so that serialLog() still hands out the
        // log afterwards.
        m_serialOpened = m_serial != nullptr;
        return Outcome::Connected;
    }
    // The failed wait does not say why no echo came; the snapshot shows whether the bridge has
    // ended and with which code.
    const BoardState::Snapshot state = m_state.snapshot();
    if (state.relayEnded) {
        *message = state.relayExitCode == RELAY_EXIT_OTHER_BRIDGE
                       ? "another bridge serves the simulation (process id " + std::to_string(m_pid) + ")"
                       : "PinRelay ended with exit code " + std::to_string(state.relayExitCode) +
                             " before it relayed";
        return Outcome::RelayFailed;
    }
    *message = "PinRelay did not connect to the simulation (process id " + std::to_string(m_pid) + ") in time";
    return Outcome::NoSimulation;
}

std::optional<int> BoardSession::close()
{
    {
        // A write under way finishes (within its deadline) before the line goes.
        std::lock_guard<std::mutex> lock(m_serialWriteMutex);
        // Reset under the write lock, so a later writeSerial() finds no link and fails with a
        // reason.
        m_serial.reset();
    }
    m_serialLog.wake();
    m_control.reset();
    // Stays empty when no bridge link was made, and on a repeated call.
    std::optional<int> code;
    if (m_relay)
        code = m_relay->stop();
    m_relay.reset();
    return code;
}

std::uint32_t BoardSession::input(int port) const
{
    std::lock_guard<std::mutex> lock(m_inputMutex);
    return port >= 0 && port < board::PORT_COUNT ? m_inputs[static_cast<std::size_t>(port)] : 0;
}

bool BoardSession::setInput(int port, std::uint32_t value)
{
    if (port < 0 || port >= board::PORT_COUNT || !m_relay)
        return false;
    // The lock covers the send too: with two callers, the value sent last is the one input()
    // returns. The value is kept even if the send fails.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    m_inputs[static_cast<std::size_t>(port)] = value;
    return m_relay->send(board::relayInputLine(port, value));
}

bool BoardSession::writeSerial(const std::string &bytes, Clock::time_point deadline, std::string *error)
{
    std::lock_guard<std::mutex> lock(m_serialWriteMutex);
    if (!m_serial) {
        *error = "no serial line: " + (m_serialProblem.empty() ? std::string("not connected") : m_serialProblem);
        return false;
    }
    return m_serial->write(bytes, deadline, error);
}

// Makes the link on first use and keeps it until close(). A failed attempt stores nothing, so the
// next request tries again. `error` must not be null.
SimControlLink *BoardSession::control(std::string *error)
{
    if (!m_control) {
        if (m_extAppsSIOR.empty()) {
            *error = "the simulation offers no vlmExtApps service";
            return nullptr;
        }
        m_control = SimControlLink::connect(m_extAppsSIOR, error);
    }
    return m_control.get();
}

bool BoardSession::checkpoint(const std::string &name, Clock::time_point deadline, std::string *error)
{
    // Without a link the request is not sent, and *error stays as control() left it; restore() and
    // restart() work the same way.
    SimControlLink *link = control(error);
    return link && link->checkpoint(name, deadline, error);
}

bool BoardSession::restore(const std::string &name, Clock::time_point deadline, std::string *error)
{
    SimControlLink *link = control(error);
    return link && link->restore(name, deadline, error);
}

bool BoardSession::restart(Clock::time_point deadline, std::string *error)
{
    SimControlLink *link = control(error);
    return link && link->restart(deadline, error);
}

} // namespace ctl
