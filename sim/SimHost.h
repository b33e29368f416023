// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/Options.h"
#include "sim/board/Board.h"
#include "sim/board/CheckpointStore.h"
#include "sim/board/Scheduler.h"
#include "sim/board/SimClock.h"
#include "sim/board/Sram.h"
#include "sim/console/ConsoleCommand.h"
#include "sim/machine/FirmwareImage.h"
#include "sim/machine/Machine.h"
#include "sim/services/ClientMailBoxes.h"
#include "sim/services/CurrentCaller.h"
#include "sim/services/SerialExecutor.h"
#include "sim/services/SerialOutlet.h"

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nBoardSim {

class GdbServer;
class SerialEndpoint;
class SimControlServer;
class Simulation;
class Trace;

// The simulation host: the board and the machine that runs its firmware, the clock and timers,
// the checkpoints, the control server, and the current simulation (registry, name service,
// ExtApps, mailboxes), which a restore or restart replaces by a new one.
class SimHost : private MachineEvents
{
public:
    // `image` runs on the board's core unless the options say no firmware.
    SimHost(const Options &options, Trace &trace, FirmwareImage image = FirmwareImage());
    ~SimHost();
    SimHost(const SimHost &) = delete;
    SimHost &operator=(const SimHost &) = delete;

    // Where UART 0 goes; before start(). Without one the text goes to the trace.
    void attachSerial(std::unique_ptr<SerialEndpoint> serial);
    // Bytes from outside for UART 0; any thread.
    void serialReceived(const std::string &bytes);
    enum class SerialTaken
    {
        Yes,
        Full,      // the firmware's input has no room for all of them: none taken
        NoFirmware
    };
    // Bytes a client posted for UART 0: all or none; broker threads.
    SerialTaken serialPosted(const std::string &bytes);
    // A client created the serial line's DataOut mailbox in `simulation`; broker threads.
    void serialMailBoxCreated(Simulation &simulation);
    // The debugger's port (--gdb); before start(), which starts serving it.
    void attachGdb(std::unique_ptr<GdbServer> gdb);
    // Starts the broker, the control server, the machine and the first simulation, checks that
    // every service answers and prints "ready PID". Throws std::runtime_error when that fails.
    void start();
    // One console command, on the console thread; false after quit.
    bool runCommand(const ConsoleCommand &command);
    // Withdraws the simulation (the token file goes), stops every thread and the broker.
    void shutdown();

    // For the simulation's objects; any thread.
    Trace &trace() { return m_trace; }
    const Options &options() const { return m_options; }
    SimClock &clock() { return m_clock; }
    Scheduler &scheduler() { return m_scheduler; }
    CurrentCaller &currentCaller() { return m_currentCaller; }
    Sram &sram() { return m_sram; }
    // Ids of client timers: from 1, never reused within the process.
    std::uint32_t nextTimerId() { return m_nextTimerId++; }
    bool isRefused(const std::string &mailbox) const;
    // A client posted `value` into input `port` (PORT_COUNT stands for the GPIO input).
    void inputPosted(std::uint32_t port, std::uint32_t value);
    // Creates the output mailbox of `port` in `simulation` through `create` and, when it was
    // created, delivers the port's current value into it first, whatever the firmware: a client
    // that connects or reconnects shows the board as it is without waiting for a change.
    ClientMailBoxes::Created createOutputMailBox(Simulation &simulation, std::uint32_t port,
                                                 const std::function<ClientMailBoxes::Created()> &create);
    BoardState boardState() const;
    // A core runs the firmware and has not stopped on an abort.
    bool firmwareRunning() const;
    // 2 while running, 3 during a checkpoint, restore or restart.
    std::uint32_t runState() const { return m_busy ? 3 : 2; }
    CORBA::Object_ptr controlServerReference() const; // owned by the caller

    // For the control server; any thread.
    CheckpointStore &checkpoints() { return m_checkpoints; }
    bool hasSimulation() const;
    std::string registrySIOR() const;
    std::string tokenFilePath() const;
    std::vector<std::pair<std::string, std::string>> tokenEntries() const;
    // Queue a control flow; it runs on the control thread after the ones queued before.
    void requestCheckpoint(const std::string &name);
    void requestRestore(const std::string &name);
    void requestRestart();
    void requestTerminate();
    void requestKill();
    void requestStart();
    void postControl(SerialExecutor::Job job);

private:
    std::shared_ptr<Simulation> currentSimulation() const;
    // Delivers port messages for output changes; call with m_boardMutex held so that deliveries
    // keep the order of the changes.
    void deliverOutputs(const std::vector<PortChange> &changes);
    void checkServicesAnswer();
    void fire(const char *notification);

    // The machine's events, on its thread.
    void pinsChanged(unsigned port, std::uint32_t pins) override;
    void serialSent(const std::string &bytes) override;
    void machineWarning(const std::string &text) override;
    void machineError(const std::string &text) override;
    void timePublished(std::uint64_t ns, double rate, std::uint64_t limitNs) override;
    class MachineHold;
    // The core held or let go for a flow; holds nest. No-ops without firmware.
    void holdMachine();
    void releaseMachine();

    // Console commands.
    void consoleOut(std::uint32_t port, std::uint32_t value);
    void consoleSend(const std::string &mailbox, const std::string &raw);
    void consoleCall(const std::string &processor, const std::vector<std::string> &arguments);
    void consoleBurst(std::uint32_t port, std::uint32_t count);
    void consolePorts();
    void consoleSerial(const std::string &bytes);
    // Runs a control flow on the control thread and waits for it.
    void runControl(SerialExecutor::Job job);

    // Control flows, on the control thread (SimHostFlows.cpp).
    void checkpointFlow(const std::string &name);
    void restoreFlow(const std::string &name);
    void restartFlow();
    void startFlow();
    void terminateFlow();
    void killFlow();
    // Replaces the simulation: the old one withdrawn, the board brought back to `checkpoint`, or
    // powered on afresh without one, a new simulation started. False (with `reason`) when the new
    // one could not start. Call with the machine held.
    bool replaceSimulation(const Checkpoint *checkpoint, std::string &reason);
    void withdrawSimulation();
    bool createSimulation(std::string &reason);

    const Options m_options;
    Trace &m_trace;
    SimClock m_clock;
    Scheduler m_scheduler;
    CurrentCaller m_currentCaller;
    CheckpointStore m_checkpoints;
    Sram m_sram;
    std::atomic<std::uint32_t> m_nextTimerId{1};
    std::atomic<bool> m_busy{false};          // a checkpoint, restore or restart is running
    std::int32_t m_checkpointNumber = 0;      // control thread only

    mutable std::mutex m_boardMutex;          // guards m_board and the order of output deliveries
    BoardState m_board;
    const FirmwareImage m_image;
    std::unique_ptr<Machine> m_machine;       // none without firmware; made in start()
    std::atomic<bool> m_machineRunning{false}; // m_machine may be used from other threads
    bool m_killed = false;                    // the machine held by a kill; control thread
    std::unique_ptr<SerialEndpoint> m_serial;
    SerialOutlet m_serialOutlet;              // towards a client's DataOut mailbox
    std::unique_ptr<GdbServer> m_gdb;

    mutable std::mutex m_refusedMutex;        // guards m_refused
    std::set<std::string> m_refused;

    mutable std::mutex m_simulationMutex;     // guards m_simulation (the pointer, not the object)
    std::shared_ptr<Simulation> m_simulation; // null while killed

    SimControlServer *m_server = nullptr;     // activated once, lives until shutdown
    SerialExecutor m_control;                 // runs the control flows one after another
    bool m_started = false;
    bool m_shutDown = false;
};

} // namespace nBoardSim
