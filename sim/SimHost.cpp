// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimHost.h"

#include "sim/console/GdbServer.h"
#include "sim/console/SerialEndpoint.h"
#include "sim/console/EntryText.h"
#include "sim/console/Trace.h"
#include "sim/services/MailBoxNames.h"
#include "sim/services/SimControlServer.h"
#include "sim/services/Simulation.h"

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"
#include "extapps/Message.h"
#include "extapps/SerialMessage.h"

#include "HVNameServicePhysicalLayer.hh"
#include "VelmoraSimControl.hh"
#include "vlmExtAppsPhysicalLayer.hh"

#include <cstdio>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace nBoardSim {

namespace {

// Streams the byte count 4 and then the value, so value 5 goes out as 4 followed by 5.
// consoleSend() reads the same two fields back when a message is meant for an input port.
std::string portMessage(std::uint32_t value)
{
    vlmExtApps::Message message;
    message << 4u << static_cast<unsigned int>(value);
    return message.toRaw();
}

// Pads to eight digits, so 255 becomes 0x000000ff. That is ten characters and the terminator for
// every 32-bit value, which fits the 16-byte buffer.
std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace

SimHost::SimHost(const Options &options, Trace &trace, FirmwareImage image)
    : m_options(options), m_trace(trace), m_scheduler(m_clock), m_board(powerOnState()), m_image(std::move(image))
{
}

// Takes ownership. Attach before start(), which is where the endpoint's announcement is traced.
void SimHost::attachSerial(std::unique_ptr<SerialEndpoint> serial)
{
    m_serial = std::move(serial);
}

// Takes ownership. Must come before start(), the place where the server is given the machine and
// where gdbWait takes effect.
void SimHost::attachGdb(std::unique_ptr<GdbServer> gdb)
{
    m_gdb = std::move(gdb);
}

void SimHost::serialReceived(const std::string &bytes)
{
    // The serial line may speak before the machine exists.
    if (m_machineRunning) {
        // The machine may take only part of the bytes. With 100 offered and 60 taken, the warning
        // reports 40 dropped. Bytes that come while no machine runs are dropped without a trace
        // line.
        const std::size_t taken = m_machine->receiveSerial(bytes);
        if (taken < bytes.size())
            m_trace.warning("the serial line's input is full; " + std::to_string(bytes.size() - taken) +
                            " bytes were dropped");
    }
}

// Tells the caller the outcome instead of tracing it. NoFirmware covers a board without a core as
// well as the time before the machine is started and after shutdown() has begun.
SimHost::SerialTaken SimHost::serialPosted(const std::string &bytes)
{
    if (!m_machineRunning)
        return SerialTaken::NoFirmware;
    return m_machine->receiveSerialWhole(bytes) ? SerialTaken::Yes : SerialTaken::Full;
}

// Harmless after an explicit shutdown(), which does its work only once, and on a host that was
// never started.
SimHost::~SimHost()
{
    shutdown();
}

void SimHost::start()
{
    // Set before anything can fail, so that shutdown() also clears up after a start that threw
    // halfway.
    m_started = true;
    std::string error;
    if (!m_sram.create(error))
        throw std::runtime_error(error);
    // With FirmwareKind::None m_machine stays null for good, which is why other methods test the
    // pointer before they use it.
    if (m_options.firmware != FirmwareKind::None) {
        m_machine = std::make_unique<Machine>(m_image, m_sram.memory(), m_options.speed,
                                              static_cast<MachineEvents &>(*this));
        // The outputs are read back after power-on, so m_board holds the machine's real levels
        // before a mailbox can be created and given its first value.
        m_clock.set(0);
        m_machine->powerOn(m_board.inputs);
        m_board.outputs = m_machine->pins();
        // Has to precede m_machine->start() below, or the core could run before the debugger has a
        // say.
        if (m_gdb && m_options.gdbWait)
            m_machine->haltAtStart();
    }
    if (m_serial && !m_serial->announcement().empty())
        m_trace.line(m_serial->announcement());
    if (m_gdb && m_machine)
        m_trace.line(m_gdb->announcement());
    nVelmora::startMiddleware();
    // The servant is reference-counted. The reference that comes with new is kept in m_server and
    // given back by _remove_ref() in shutdown(), never by delete.
    m_server = new SimControlServer(*this, m_trace, m_options.callTimeoutMs, m_options.clientGraceMs);
    nVelmora::activateServant(m_server);
    if (m_machine) {
        m_machine->start();
        // Raised only once the machine has started, as serialReceived() and serialPosted() go by
        // this flag and not by the pointer.
        m_machineRunning = true;
        if (m_gdb)
            m_gdb->start(*m_machine);
    }
    if (!createSimulation(error))
        throw std::runtime_error("the simulation could not start: " + error);
    // Throws if a service does not answer, so the ready line is traced only when clients can
    // really connect.
    checkServicesAnswer();
    m_trace.line("ready " + std::to_string(::getpid()));
}

// Any failure on the way leaves as a std::runtime_error, so start() has a single kind of exception
// to pass on.
void SimHost::checkServicesAnswer()
{
    // Through the broker, the way a client finds them: registry, name service, ExtApps, SimControl.
    const std::string registry = registrySIOR();
    try {
        if (!nVelmora::isServiceAvailable(registry, "HVNameService"))
            throw std::runtime_error("the registry does not offer HVNameService");
        CORBA::Object_var object = nVelmora::lookupService(registry, "HVNameService");
        HVNameServicePhysicalLayer::NameService_var nameService =
            HVNameServicePhysicalLayer::NameService::_narrow(object.in());
        CORBA::Long nameError = 0;
        CORBA::String_var extAppsSIOR = nameService->getSIOR("vlmExtApps", nameError);
        CORBA::Object_var extAppsObject = nVelmora::stringToObject(extAppsSIOR.in());
        vlmExtAppsPhysicalLayer::ExtApps_var extApps = vlmExtAppsPhysicalLayer::ExtApps::_narrow(extAppsObject.in());
        // _narrow() yields nil when the object is not of the wanted interface.
        if (CORBA::is_nil(extApps.in()))
            throw std::runtime_error("the name service gives no ExtApps");
        CORBA::ULong extError = 0;
        // The time itself is not used. The call is made because an object that cannot be reached
        // throws here.
        extApps->getCurrentTime(extError);
        CORBA::Object_var control = nVelmora::lookupService(registry, "SimControl");
        VelmoraSimControl::Server_var server = VelmoraSimControl::Server::_narrow(control.in());
        // Comparing process ids shows that the SimControl found through the registry is this
        // process's own and not that of another simulator.
        if (CORBA::is_nil(server.in()) || server->getSimulationPid() != static_cast<CORBA::Long>(::getpid()))
            throw std::runtime_error("SimControl does not answer");
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("the simulation's services do not answer: ") + e.what());
    } catch (const CORBA::Exception &e) {
        // Caught separately because a CORBA exception need not derive from std::exception. It is
        // reported by its name.
        throw std::runtime_error(std::string("the simulation's services do not answer: ") + e._name());
    }
}

// Returns false for Quit alone. Checkpoint, restore, restart and terminate go through runControl()
// and return when their flow is over, so the next command meets its result.
bool SimHost::runCommand(const ConsoleCommand &command)
{
    switch (command.kind) {
    case CommandKind::Empty:
        break;
    case CommandKind::Out:
        consoleOut(command.port, command.value);
        break;
    case CommandKind::Send:
    case CommandKind::SendRaw:
        consoleSend(command.name, command.raw);
        break;
    case CommandKind::Checkpoint: {
        const std::string name = command.name;
        runControl([this, name] { checkpointFlow(name); });
        break;
    }
    case CommandKind::Restore:
        // Checked before anything is queued, so an unknown name costs one trace line and leaves
        // the simulation alone.
        if (!m_checkpoints.contains(command.name)) {
            m_trace.line("error restore: no checkpoint " + command.name);
            break;
        }
        runControl([this, name = command.name] { restoreFlow(name); });
        break;
    case CommandKind::Restart:
        runControl([this] { restartFlow(); });
        break;
    case CommandKind::Terminate:
        runControl([this] { terminateFlow(); });
        break;
    case CommandKind::Refuse: {
        // The same lock guards the look-up in isRefused(). Refusing a name twice has no further
        // effect.
        std::lock_guard<std::mutex> lock(m_refusedMutex);
        m_refused.insert(command.name);
        m_trace.line("refusing " + command.name);
        break;
    }
    case CommandKind::Call:
        consoleCall(command.name, command.arguments);
        break;
    case CommandKind::Burst:
        consoleBurst(command.port, command.value);
        break;
    case CommandKind::Ports:
        consolePorts();
        break;
    case CommandKind::Serial:
        consoleSerial(command.raw);
        break;
    case CommandKind::Quit:
        return false;
    }
    return true;
}

void SimHost::shutdown()
{
    if (!m_started || m_shutDown)
        return;
    // Set before the teardown, so that a second call, such as the destructor's, returns at once.
    m_shutDown = true;
    // A running flow ends within its time-outs; queued ones are dropped.
    m_control.close();
    // The flows work on the simulation and the machine, so their thread must have ended before
    // either is taken apart.
    m_control.join();
    // The debugger first, as it works through the machine; then the machine, so nothing is sent
    // any more, then the line, so nothing comes in.
    m_gdb.reset();
    // Cleared before the machine stops, so that serial input arriving from now on is turned away.
    m_machineRunning = false;
    if (m_machine)
        m_machine->stop();
    m_serial.reset();
    withdrawSimulation();
    m_scheduler.stop();
    if (m_server) {
        nVelmora::deactivateServant(m_server);
        m_server->_remove_ref();
        m_server = nullptr;
    }
    nVelmora::stopMiddleware();
    // The object is kept until the middleware has stopped, because a client's call may still reach
    // it through inputPosted(). The SRAM goes after it, as the machine was built on that memory.
    m_machine.reset();
    m_sram.remove();
}

bool SimHost::isRefused(const std::string &mailbox) const
{
    std::lock_guard<std::mutex> lock(m_refusedMutex);
    return m_refused.count(mailbox) > 0;
}

// A port number of PORT_COUNT or more stands for the GPIO input, which is kept in m_board and not
// passed to the machine. A lower number is an index into the board's inputs.
void SimHost::inputPosted(std::uint32_t port, std::uint32_t value)
{
    bool inputChanged;
    {
        std::lock_guard<std::mutex> lock(m_boardMutex);
        if (port >= PORT_COUNT) {
            inputChanged = m_board.gpioInput != value;
            m_board.gpioInput = value;
        } else {
            inputChanged = m_board.inputs[port] != value;
            m_board.inputs[port] = value;
            // Under the lock, so the machine gets the levels in the order they were posted.
            if (m_machine)
                m_machine->setInput(port, value);
        }
    }
    // Fired after the lock is released, and only for a real change: posting 5 where 5 already
    // stands notifies no one.
    if (inputChanged)
        fire(PORT_INPUT_CHANGED);
}

// Runs create and, on Yes alone, queues the port's present output as the mailbox's first message.
// Other results are passed back untouched. The lock is not recursive, so create must not call
// anything that takes it, such as boardState().
ClientMailBoxes::Created SimHost::createOutputMailBox(Simulation &simulation, std::uint32_t port,
                                                      const std::function<ClientMailBoxes::Created()> &create)
{
    // Under the board's lock, so that an output change made meanwhile is delivered after the
    // current value, never lost and never doubled. Narrowing the client's reference of our own
    // interface type asks no one, so the lock is not held across a remote call.
    std::lock_guard<std::mutex> lock(m_boardMutex);
    const ClientMailBoxes::Created created = create();
    if (created == ClientMailBoxes::Created::Yes)
        simulation.mailboxes().deliver(outputMailBoxName(port), portMessage(m_board.outputs[port]));
    return created;
}

// Returns a copy made under the lock, so all the levels in it belong to one moment.
BoardState SimHost::boardState() const
{
    std::lock_guard<std::mutex> lock(m_boardMutex);
    return m_board;
}

// False both on a board without firmware and once the core has aborted.
bool SimHost::firmwareRunning() const
{
    return m_machine && !m_machine->aborted();
}

// _this() hands out a reference that the caller must release. Valid only between start() and
// shutdown(), as m_server is null outside that span.
CORBA::Object_ptr SimHost::controlServerReference() const
{
    return m_server->_this();
}

bool SimHost::hasSimulation() const
{
    return currentSimulation() != nullptr;
}

std::string SimHost::registrySIOR() const
{
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    return simulation ? simulation->registrySIOR() : std::string();
}

std::string SimHost::tokenFilePath() const
{
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    return simulation ? simulation->tokenFilePath() : std::string();
}

std::vector<std::pair<std::string, std::string>> SimHost::tokenEntries() const
{
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    return simulation ? simulation->tokenEntries() : std::vector<std::pair<std::string, std::string>>();
}

// Like the other request methods, only queues the flow and returns, whereas runCommand() waits for
// it.
void SimHost::requestCheckpoint(const std::string &name)
{
    postControl([this, name] { checkpointFlow(name); });
}

void SimHost::requestRestore(const std::string &name)
{
    postControl([this, name] { restoreFlow(name); });
}

void SimHost::requestRestart()
{
    postControl([this] { restartFlow(); });
}

void SimHost::requestTerminate()
{
    postControl([this] { terminateFlow(); });
}

void SimHost::requestKill()
{
    postControl([this] { killFlow(); });
}

void SimHost::requestStart()
{
    // The test is made when the job's turn comes, not when it is posted. Of two start requests in
    // a row, the second finds the simulation the first brought up and does nothing.
    postControl([this] {
        if (!hasSimulation())
            restartFlow();
    });
}

// Once shutdown() has closed the queue, the request is dropped without a word.
void SimHost::postControl(SerialExecutor::Job job)
{
    m_control.post(std::move(job));
}

// The pointer returned shares ownership, so a simulation replaced or withdrawn meanwhile stays
// alive until the caller is done with it. Null when there is none, which callers must check.
std::shared_ptr<Simulation> SimHost::currentSimulation() const
{
    std::lock_guard<std::mutex> lock(m_simulationMutex);
    return m_simulation;
}

// Sends one message for each change, in the order given. A port whose mailbox does not exist is
// passed over without a trace line, unlike in consoleOut().
void SimHost::deliverOutputs(const std::vector<PortChange> &changes)
{
    if (changes.empty())
        return;
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    if (!simulation)
        return;
    for (const PortChange &change : changes)
        simulation->mailboxes().deliver(outputMailBoxName(change.port), portMessage(change.value));
}

void SimHost::fire(const char *notification)
{
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    if (simulation)
        simulation->callbacks().fire(notification);
}

void SimHost::pinsChanged(unsigned port, std::uint32_t pins)
{
    if (port >= PORT_COUNT)
        return;
    {
        std::lock_guard<std::mutex> lock(m_boardMutex);
        if (m_board.outputs[port] == pins)
            return;
        m_board.outputs[port] = pins;
        // Delivered under the board's lock, which is what createOutputMailBox() relies on for its
        // order. This takes m_simulationMutex inside m_boardMutex, so nothing may take the two the
        // other way round.
        deliverOutputs({{port, pins}});
    }
    fire(PORT_OUTPUT_CHANGED);
}

void SimHost::serialSent(const std::string &bytes)
{
    if (m_serial)
        m_serial->send(bytes);
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    const bool listened = simulation && simulation->mailboxes().exists(vlmExtApps::SERIAL_OUT_MAILBOX);
    // Pushed before the delivery is asked for, so that the pull below finds these bytes. The
    // outlet is also told whether a mailbox exists to receive them.
    m_serialOutlet.push(bytes, listened);
    if (listened)
        simulation->mailboxes().deliverPulled(
            vlmExtApps::SERIAL_OUT_MAILBOX, [this] { return m_serialOutlet.take(); },
            [this](const std::string &raw) { m_serialOutlet.giveBack(raw); });
}

void SimHost::serialMailBoxCreated(Simulation &simulation)
{
    // Like a port's level: a client that connects, or comes back after a restart, first gets what
    // waits (a message even when nothing does, so that it knows the line is there).
    auto first = std::make_shared<bool>(true);
    // The flag is on the heap so that copies of the function share it. Only the first pull asks
    // for a message even when nothing waits; a later one takes what there is.
    simulation.mailboxes().deliverPulled(
        vlmExtApps::SERIAL_OUT_MAILBOX,
        [this, first] {
            const bool evenEmpty = *first;
            *first = false;
            return m_serialOutlet.take(evenEmpty);
        },
        [this](const std::string &raw) { m_serialOutlet.giveBack(raw); });
}

void SimHost::machineWarning(const std::string &text)
{
    m_trace.warning(text);
}

void SimHost::machineError(const std::string &text)
{
    m_trace.error(text);
    m_trace.line("core-stopped");
}

void SimHost::timePublished(std::uint64_t ns, double rate, std::uint64_t limitNs)
{
    m_clock.publish(ns, rate, limitNs);
}

void SimHost::holdMachine()
{
    if (m_machine)
        m_machine->hold();
}

void SimHost::releaseMachine()
{
    if (m_machine)
        m_machine->release();
}

// Sets an output from the console as if the firmware had. The message goes out even if the level
// is unchanged, but the notification needs a change. The level is kept when there is no mailbox,
// so one created later starts with it.
void SimHost::consoleOut(std::uint32_t port, std::uint32_t value)
{
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_boardMutex);
        changed = m_board.outputs[port] != value;
        m_board.outputs[port] = value;
        const std::shared_ptr<Simulation> simulation = currentSimulation();
        const std::string name = outputMailBoxName(port);
        if (!simulation || !simulation->mailboxes().deliver(name, portMessage(value)))
            m_trace.line("undelivered " + name + " not-created");
    }
    if (changed)
        fire(PORT_OUTPUT_CHANGED);
}

void SimHost::consoleSend(const std::string &mailbox, const std::string &raw)
{
    // A negative result means that the name is not an input port's mailbox, and the message then
    // goes to the client's mailbox below as it stands.
    const int inputPort = inputPortOf(mailbox);
    if (inputPort >= 0) {
        // Into the board's own input, as if a client had posted it.
        std::string problem;
        std::unique_ptr<vlmExtApps::Message> message = vlmExtApps::Message::fromRaw(raw, &problem);
        unsigned int bytes = 0;
        unsigned int value = 0;
        try {
            if (problem.empty())
                *message >> bytes >> value;
        } catch (...) {
            // A message too short for both fields ends here, and the zero makes the check below
            // reject it.
            bytes = 0;
        }
        // A count of 4 with value 5 posts 5, while a count of 2 is traced as not-a-port-message. A
        // larger count is accepted, and only the first value is used.
        if (!problem.empty() || bytes < 4) {
            m_trace.line("rejected " + mailbox + (problem.empty() ? " not-a-port-message" : " malformed"));
            return;
        }
        inputPosted(static_cast<std::uint32_t>(inputPort), value);
        m_trace.line("delivered " + mailbox);
        return;
    }
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    if (!simulation || !simulation->mailboxes().deliver(mailbox, raw))
        m_trace.line("undelivered " + mailbox + " not-created");
}

void SimHost::consoleCall(const std::string &processor, const std::vector<std::string> &arguments)
{
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    if (!simulation || !simulation->processors().call(processor, arguments))
        m_trace.line("call-failed " + processor + " not-created");
}

void SimHost::consoleBurst(std::uint32_t port, std::uint32_t count)
{
    // Held for the whole burst, so that a pin change from the firmware cannot slip a message in
    // between.
    std::lock_guard<std::mutex> lock(m_boardMutex);
    const std::shared_ptr<Simulation> simulation = currentSimulation();
    const std::string name = outputMailBoxName(port);
    if (!simulation || !simulation->mailboxes().burst(name, port, count)) {
        m_trace.line("undelivered " + name + " not-created");
        return;
    }
    // The client ends up seeing the last value; so does the board.
    if (count > 0)
        m_board.outputs[port] = count - 1;
}

void SimHost::consolePorts()
{
    // Works from a copy, so the lines describe one moment and the lock is not held while they are
    // traced.
    const BoardState board = boardState();
    for (std::uint32_t port = 0; port < PORT_COUNT; ++port)
        m_trace.line("port " + std::to_string(port) + " in " + hex32(board.inputs[port]) + " out " +
                     hex32(board.outputs[port]));
    m_trace.line("port gpio in " + hex32(board.gpioInput));
}

void SimHost::consoleSerial(const std::string &bytes)
{
    // serialReceived() would drop the bytes silently here, so the console is told first.
    if (!m_machine) {
        m_trace.line("error serial: no firmware runs");
        return;
    }
    serialReceived(bytes);
}

// Runs the job on the control thread, in turn with the queued requests, and waits for it. Must not
// be called from a control job, which would wait for itself.
void SimHost::runControl(SerialExecutor::Job job)
{
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const bool queued = m_control.post([job = std::move(job), done] {
        try {
            job();
        } catch (...) {
        }
        done->set_value();
    });
    // A closed queue refuses the job, and the promise would then never be fulfilled.
    if (queued)
        finished.wait();
}

} // namespace nBoardSim
