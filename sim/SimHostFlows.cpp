// SPDX-License-Identifier: GPL-3.0-or-later
// The control flows of the simulation host: checkpoint, restore, restart, session end and kill,
// with the notifications its registered clients expect, in their order. They all run on the
// control thread, one after another.

#include "sim/SimHost.h"
#include "sim/console/EntryText.h"
#include "sim/console/Trace.h"
#include "sim/services/SimControlServer.h"
#include "sim/services/Simulation.h"

namespace nBoardSim {

namespace {

using ClientHandle = SimControlServer::ClientHandle;
using VelmoraSimControl::Client_ptr;

// Marks the simulation as busy (run state 3) for the length of a flow.
class BusyScope
{
public:
    explicit BusyScope(std::atomic<bool> &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    std::atomic<bool> &m_busy;
};

std::vector<CORBA::Long> idsOf(const std::vector<ClientHandle> &clients)
{
    std::vector<CORBA::Long> ids;
    for (const ClientHandle &client : clients)
        ids.push_back(client.id);
    return ids;
}

} // namespace

// Holds the core for the length of a flow.
class SimHost::MachineHold
{
public:
    explicit MachineHold(SimHost &host) : m_host(host) { m_host.holdMachine(); }
    ~MachineHold() { m_host.releaseMachine(); }
    MachineHold(const MachineHold &) = delete;
    MachineHold &operator=(const MachineHold &) = delete;

private:
    SimHost &m_host;
};

void SimHost::checkpointFlow(const std::string &name)
{
    if (!hasSimulation()) {
        m_trace.line("checkpoint-failed " + name + " no-simulation");
        return;
    }
    const std::string disabled = m_server->disabledReason();
    if (!disabled.empty()) {
        m_trace.line("checkpoint-refused " + name + " " + escapeToken(disabled));
        return;
    }
    BusyScope busy(m_busy);
    // The core stands still through the checkpoint, so what is saved is one instant of the board.
    MachineHold hold(*this);
    m_trace.line("checkpointing " + name);
    const std::int32_t number = ++m_checkpointNumber;
    Checkpoint checkpoint;
    checkpoint.number = number;
    // Told to the clients: the checkpoint's name and its simulation time in ns.
    const std::string timeText = std::to_string(m_clock.now());

    std::vector<ClientHandle> clients = m_server->clients();
    m_server->expectReady(idsOf(clients));
    std::vector<CORBA::Long> pending;
    for (const ClientHandle &client : clients) {
        bool ready = true;
        const bool answered = m_server->notifyWithReply(
            client, "handleBeginOfCheckpointing",
            [&](Client_ptr c) { return c->handleBeginOfCheckpointing(name.c_str(), timeText.c_str(), number); },
            ready);
        if (answered && !ready)
            pending.push_back(client.id);
    }
    for (const CORBA::Long id : m_server->waitReady(pending, m_options.readyTimeoutMs))
        m_trace.warning("client " + std::to_string(id) + " did not signal ready within " +
                        std::to_string(m_options.readyTimeoutMs) + " ms; the checkpoint goes on");

    checkpoint.board = boardState();
    checkpoint.timeNs = std::stoull(timeText);
    checkpoint.sram = m_sram.contents();
    if (m_machine)
        checkpoint.machine = std::make_shared<const MachineSnapshot>(m_machine->snapshot());
    m_checkpoints.save(name, std::move(checkpoint));

    for (const ClientHandle &client : m_server->clients()) {
        bool reply = true;
        m_server->notifyWithReply(
            client, "handleEndOfCheckpointing", [](Client_ptr c) { return c->handleEndOfCheckpointing(); }, reply);
    }
    m_trace.line("checkpointed " + name);
}

void SimHost::restoreFlow(const std::string &name)
{
    const std::optional<Checkpoint> checkpoint = m_checkpoints.find(name);
    if (!checkpoint) {
        m_trace.line("restore-failed " + name + " no-checkpoint");
        return;
    }
    BusyScope busy(m_busy);
    m_trace.line("restoring " + name);
    for (const ClientHandle &client : m_server->clients())
        m_server->notify(client, "handleBeginOfStart true", [](Client_ptr c) { c->handleBeginOfStart(true); });

    MachineHold hold(*this);
    std::string reason;
    if (!replaceSimulation(&*checkpoint, reason)) {
        for (const ClientHandle &client : m_server->clients())
            m_server->notify(client, "handleRestoreFailed",
                             [&](Client_ptr c) { c->handleRestoreFailed(reason.c_str()); });
        m_trace.line("restore-failed " + name + " " + escapeToken(reason));
        return;
    }

    const std::string timeText = std::to_string(checkpoint->timeNs);
    std::vector<ClientHandle> clients = m_server->clients();
    m_server->expectReady(idsOf(clients));
    std::vector<CORBA::Long> pending;
    for (const ClientHandle &client : clients) {
        bool ready = true;
        const bool answered = m_server->notifyWithReply(
            client, "handleEndOfRestore",
            [&](Client_ptr c) {
                return c->handleEndOfRestore(name.c_str(), timeText.c_str(), checkpoint->number, "");
            },
            ready);
        if (answered && !ready)
            pending.push_back(client.id);
    }
    for (const CORBA::Long id : m_server->waitReady(pending, m_options.readyTimeoutMs))
        m_trace.warning("client " + std::to_string(id) + " did not signal ready within " +
                        std::to_string(m_options.readyTimeoutMs) + " ms after the restore; going on");
    m_trace.line("restored " + name);
}

void SimHost::restartFlow()
{
    BusyScope busy(m_busy);
    m_trace.line("restarting");
    for (const ClientHandle &client : m_server->clients())
        m_server->notify(client, "handleBeginOfStart false", [](Client_ptr c) { c->handleBeginOfStart(false); });

    MachineHold hold(*this);
    std::string reason;
    if (!replaceSimulation(nullptr, reason)) {
        for (const ClientHandle &client : m_server->clients())
            m_server->notify(client, "handleSimulationStartAborted",
                             [&](Client_ptr c) { c->handleSimulationStartAborted(reason.c_str()); });
        m_trace.line("restart-failed " + escapeToken(reason));
        return;
    }
    for (const ClientHandle &client : m_server->clients())
        m_server->notify(client, "handleSimulationStarted", [](Client_ptr c) { c->handleSimulationStarted(); });
    m_trace.line("restarted");
}

void SimHost::terminateFlow()
{
    for (const ClientHandle &client : m_server->clients())
        m_server->notify(client, "handleTerminateSession", [](Client_ptr c) { c->handleTerminateSession(); });
    m_trace.line("terminated");
}

void SimHost::killFlow()
{
    if (!hasSimulation())
        return;
    // The board stops with its simulation until a start powers it on again.
    if (!m_killed) {
        holdMachine();
        m_killed = true;
    }
    withdrawSimulation();
    for (const ClientHandle &client : m_server->clients())
        m_server->notify(client, "handleSimulationTerminated", [](Client_ptr c) { c->handleSimulationTerminated(); });
    m_trace.line("killed");
}

bool SimHost::replaceSimulation(const Checkpoint *checkpoint, std::string &reason)
{
    withdrawSimulation();
    m_clock.set(checkpoint ? checkpoint->timeNs : 0);
    m_scheduler.clockChanged();
    m_sram.setContents(checkpoint ? checkpoint->sram : std::vector<std::uint8_t>());
    {
        std::lock_guard<std::mutex> lock(m_boardMutex);
        m_board = checkpoint ? checkpoint->board : powerOnState();
    }
    if (m_machine) {
        // The machine tells the pins it brings back; the board takes them without delivering,
        // as no simulation is there to deliver to.
        if (!checkpoint || !checkpoint->machine || !m_machine->restore(*checkpoint->machine))
            m_machine->powerOn(powerOnState().inputs);
        // Read before the board's lock is taken: a debugger's write to a port, waited for here,
        // takes that lock to deliver the change.
        const std::array<std::uint32_t, 5> pins = m_machine->pins();
        std::lock_guard<std::mutex> lock(m_boardMutex);
        m_board.outputs = pins;
    }
    if (m_killed) {
        m_killed = false;
        releaseMachine();
    }
    return createSimulation(reason);
}

void SimHost::withdrawSimulation()
{
    std::shared_ptr<Simulation> old;
    {
        std::lock_guard<std::mutex> lock(m_simulationMutex);
        old.swap(m_simulation);
    }
    // Other threads may still hold it for a moment; stopping it here makes it inert for them.
    if (old)
        old->stop();
}

bool SimHost::createSimulation(std::string &reason)
{
    reason.clear();
    auto simulation = std::make_shared<Simulation>(*this);
    try {
        simulation->start();
    } catch (const CORBA::Exception &e) {
        reason = std::string("broker exception ") + e._name();
    } catch (const std::exception &e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown failure";
    }
    if (!reason.empty()) {
        simulation->stop();
        return false;
    }
    std::lock_guard<std::mutex> lock(m_simulationMutex);
    m_simulation = simulation;
    return true;
}

} // namespace nBoardSim
