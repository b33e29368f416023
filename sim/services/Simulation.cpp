// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/Simulation.h"

#include "sim/SimHost.h"
#include "sim/console/EntryText.h"
#include "sim/machine/MemoryMap.h"
#include "sim/console/Trace.h"
#include "sim/services/ExtAppsServant.h"
#include "sim/services/MailBoxNames.h"
#include "sim/services/MailBoxServant.h"
#include "sim/services/NameServiceServant.h"

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistry.h"
#include "extapps/Message.h"
#include "extapps/SerialMessage.h"

#include <unistd.h>

namespace nBoardSim {

// Runs the services that clients see for one simulation: start publishes them in the process
// registry, stop withdraws them and then closes what the clients created. Between the two, post
// routes a raw message to an input port, the serial line or a client's mailbox, and results come
// back as error codes. Mailbox names are of two sorts: board inputs, which exist from the start
// and cannot be created or destroyed by clients, and those held in m_mailboxes. The mutex guards
// the map of mailbox objects and the stopped flag.
const char *const PORT_INPUT_CHANGED = "Board.PortInputChanged";
const char *const PORT_OUTPUT_CHANGED = "Board.PortOutputChanged";

namespace {

// A port message is {u32 byte count, u32 word...}; the port takes the first word.
bool readPortValue(vlmExtApps::Message &message, std::uint32_t &value)
{
    // Extraction can throw when the entries do not fit, and a client's message may hold anything,
    // so every exception turns into false.
    try {
        message.rewind();
        unsigned int bytes = 0;
        message >> bytes;
        // The count must cover one whole word: {4, 7} yields 7, {8, 7, 9} yields 7 as well, and
        // {2, 7} is refused before the word is read.
        if (bytes < 4)
            return false;
        unsigned int word = 0;
        message >> word;
        value = word;
        return true;
    } catch (...) {
        return false;
    }
}

// Ends the servant's CORBA object first and then drops the reference this simulation has held
// since new. A null servant is skipped.
void deactivateAndRelease(PortableServer::ServantBase *servant)
{
    if (!servant)
        return;
    nVelmora::deactivateServant(servant);
    servant->_remove_ref();
}

// A name a client added for an object of its own (a bridge's claim, say) is the client's
// business, not a servant this simulation left behind: it goes with the registry unmentioned.
// Names of objects of this process stay, so that the registry still warns of a leaked one.
void removeClientsNames(nVelmora::ServiceRegistry &registry)
{
    Velmora::StringList_var names;
    // Works on a copy of the names, so removing entries does not disturb the loop.
    registry.collectKeys(names.out());
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        const std::string name = names[i].in();
        CORBA::Object_var object = registry.lookup(name.c_str());
        try {
            // Succeeds only for an object active in this process's root POA, and returns the
            // servant with one more reference, which is given back at once. A client's object
            // makes it throw, and that exception is what selects the name for removal.
            nVelmora::getRootPoa()->reference_to_servant(object.in())->_remove_ref();
        } catch (const CORBA::Exception &) {
            registry.removeName(name);
        }
    }
}

} // namespace

// Publishes nothing yet; that is left to start. The host is captured by reference in the timer
// callback and in the properties, so it must outlive this object.
Simulation::Simulation(SimHost &host)
    : m_host(host), m_properties(boardProperties(host)),
      m_mailboxes(host.trace(), host.currentCaller(), host.options().callTimeoutMs, host.options().clientGraceMs),
      m_callbacks(host.trace(), host.currentCaller(), host.scheduler(), host.clock(), host.options().callTimeoutMs,
                  host.options().clientGraceMs,
                  {PORT_INPUT_CHANGED, PORT_OUTPUT_CHANGED}, [&host] { return host.nextTimerId(); }),
      m_processors(host.trace(), host.currentCaller(), host.options().callTimeoutMs)
{
}

Simulation::~Simulation()
{
    // Returns at once when stop has already run.
    stop();
}

void Simulation::start()
{
    // Comes first because the steps below enter their objects into this registry.
    m_registry = nVelmora::createProcessRegistry(true);
    m_registrySIOR = m_registry->getSIOR();

    // The reference from new belongs to this object until stop releases it.
    m_extApps = new ExtAppsServant(*this);
    nVelmora::activateServant(m_extApps);
    CORBA::Object_var extApps = m_extApps->_this();
    m_extAppsSIOR = nVelmora::objectToString(extApps.in());

    // Only the board's own inputs get their objects now; those for other mailboxes are made when
    // mailBoxReference first asks.
    for (const std::string &name : boardInputMailBoxNames())
        mailBoxObject(name);

    m_nameService = new NameServiceServant;
    // Needs the SIOR made above, since the name service is given the text and not the object.
    m_nameService->setObject("vlmExtApps", m_extAppsSIOR);
    m_registry->registerService("HVNameService", m_nameService);
    CORBA::Object_var server = m_host.controlServerReference();
    m_nameService->setObject("SimControl", nVelmora::objectToString(server.in()));
    m_registry->add(server.in(), "SimControl");

    // Read once the file exists: later readers of the token see what the clients see.
    m_tokenFilePath = m_registry->getTokenFilePath();
    const nVelmora::SimulationToken token = m_registry->getToken();
    for (const auto &entry : token.entries())
        m_tokenEntries.emplace_back(entry.first, entry.second);
}

void Simulation::stop()
{
    std::map<std::string, MailBoxServant *> mailBoxObjects;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        // From here on mailBoxObject returns null, so no servant can be added to the map after it
        // is emptied.
        m_stopped = true;
        // The servants are moved out and deactivated later without m_mutex, which a call still
        // under way may need in mailBoxObject.
        mailBoxObjects.swap(m_mailBoxObjects);
    }
    if (m_registry) {
        // Withdrawn first, so that no client adds a name while the names go. Our names go, so
        // the registry is empty when it is destroyed; the name service is deactivated below with
        // the other objects.
        nVelmora::withdrawProcessRegistry();
        m_registry->removeName("HVNameService");
        m_registry->removeName("SimControl");
        removeClientsNames(*m_registry);
        nVelmora::destroyProcessRegistry();
        m_registry = nullptr;
    }
    deactivateAndRelease(m_nameService);
    m_nameService = nullptr;
    deactivateAndRelease(m_extApps);
    m_extApps = nullptr;
    for (auto &entry : mailBoxObjects)
        deactivateAndRelease(entry.second);
    // No call can reach this simulation any more; now the clients' things go.
    m_mailboxes.closeAll();
    m_callbacks.closeAll();
    m_processors.closeAll();
}

// Served from the copy made in start, like the token path, the token entries and the other SIOR,
// so it does not touch the registry, which stop destroys.
std::string Simulation::registrySIOR() const
{
    return m_registrySIOR;
}

std::string Simulation::tokenFilePath() const
{
    return m_tokenFilePath;
}

std::vector<std::pair<std::string, std::string>> Simulation::tokenEntries() const
{
    return m_tokenEntries;
}

std::string Simulation::extAppsSIOR() const
{
    return m_extAppsSIOR;
}

ErrorCode Simulation::post(const std::string &mailbox, const std::string &raw)
{
    Trace &trace = m_host.trace();
    std::string problem;
    std::unique_ptr<vlmExtApps::Message> message = vlmExtApps::Message::fromRaw(raw, &problem);
    const int inputPort = inputPortOf(mailbox);
    // Tested before the message itself, so a malformed message to an unknown mailbox is reported
    // as an unknown name.
    if (!isBoardInputMailBox(mailbox) && !m_mailboxes.exists(mailbox)) {
        trace.line("rejected " + mailbox + " no-mailbox");
        return ERR_UNKNOWN_NAME;
    }
    if (!problem.empty()) {
        trace.line("rejected " + mailbox + " malformed");
        return ERR_MALFORMED_MESSAGE;
    }
    const std::string entries = formatEntries(*message);
    // The blank is added only when there are entries, so an empty message leaves no trailing space
    // in the trace.
    trace.line("posted " + mailbox + (entries.empty() ? "" : " ") + entries);
    // A negative number means the mailbox is no input port. A port value goes to the host and
    // never reaches m_mailboxes.
    if (inputPort >= 0) {
        std::uint32_t value = 0;
        if (!readPortValue(*message, value)) {
            trace.line("rejected " + mailbox + " not-a-port-message");
            return ERR_NOT_A_PORT_MESSAGE;
        }
        m_host.inputPosted(static_cast<std::uint32_t>(inputPort), value);
        return ERR_NONE;
    }
    if (mailbox == vlmExtApps::SERIAL_IN_MAILBOX)
        return postSerial(*message);
    // Destroyed since the check above: the client hears of it like of any unknown mailbox.
    if (!m_mailboxes.deliver(mailbox, raw))
        return ERR_UNKNOWN_NAME;
    return ERR_NONE;
}

ErrorCode Simulation::postSerial(vlmExtApps::Message &message)
{
    Trace &trace = m_host.trace();
    const std::string name = vlmExtApps::SERIAL_IN_MAILBOX;
    // The message has already been through formatEntries in post, so reading starts again at the
    // first entry.
    message.rewind();
    std::string bytes;
    std::string problem;
    // Data that cannot be read is refused before the host sees it.
    if (!vlmExtApps::readSerialBytes(message, &bytes, &problem)) {
        trace.line("rejected " + name + " not-serial-data");
        return ERR_INVALID_ARGUMENT;
    }
    switch (m_host.serialPosted(bytes)) {
    case SimHost::SerialTaken::Yes:
        return ERR_NONE;
    case SimHost::SerialTaken::Full:
        // Nothing was taken: the client tries again once the firmware has read some.
        trace.line("rejected " + name + " input-full");
        return ERR_REFUSED;
    case SimHost::SerialTaken::NoFirmware:
        trace.line("rejected " + name + " no-firmware");
        return ERR_NOT_ALLOWED;
    }
    return ERR_NONE;
}

ErrorCode Simulation::createMailBox(const std::string &name, const std::string &handlerSIOR,
                                    std::uint32_t creationValue)
{
    // Board inputs count as existing even though m_mailboxes does not hold them, so this must be
    // answered before any creation is tried.
    if (isBoardInputMailBox(name))
        return ERR_ALREADY_EXISTS;
    if (m_host.isRefused(name)) {
        m_host.trace().line("refused " + name);
        return ERR_REFUSED;
    }
    // Captures the arguments by reference, so it may only run before this method returns.
    const auto create = [&] { return m_mailboxes.create(name, handlerSIOR, creationValue); };
    const int port = outputPortOf(name);
    // For an output port the host is handed the creation as a function; any other mailbox is
    // created directly. Either way the result is judged by the same switch.
    const ClientMailBoxes::Created created =
        port >= 0 ? m_host.createOutputMailBox(*this, static_cast<std::uint32_t>(port), create) : create();
    switch (created) {
    case ClientMailBoxes::Created::Exists:
        return ERR_ALREADY_EXISTS;
    case ClientMailBoxes::Created::BadReference:
        return ERR_BAD_REFERENCE;
    case ClientMailBoxes::Created::Yes:
        break;
    }
    // Reached only after a successful creation, so the host never hears of a serial mailbox that
    // was refused or already existed.
    if (name == vlmExtApps::SERIAL_OUT_MAILBOX)
        m_host.serialMailBoxCreated(*this);
    return ERR_NONE;
}

ErrorCode Simulation::destroyMailBox(const std::string &name)
{
    if (isBoardInputMailBox(name))
        return ERR_NOT_ALLOWED;
    return m_mailboxes.destroy(name) ? ERR_NONE : ERR_UNKNOWN_NAME;
}

vlmExtAppsPhysicalLayer::MailBox_ptr Simulation::mailBoxReference(const std::string &name, ErrorCode &error)
{
    if (!isBoardInputMailBox(name) && !m_mailboxes.exists(name)) {
        error = ERR_UNKNOWN_NAME;
        return vlmExtAppsPhysicalLayer::MailBox::_nil();
    }
    MailBoxServant *servant = mailBoxObject(name);
    // The simulation may have stopped since the check above; the client gets the same answer as
    // for an unknown mailbox.
    if (!servant) {
        error = ERR_UNKNOWN_NAME;
        return vlmExtAppsPhysicalLayer::MailBox::_nil();
    }
    error = ERR_NONE;
    // _this() returns a new reference, which the caller has to release.
    return servant->_this();
}

std::vector<std::string> Simulation::mailBoxNames() const
{
    std::vector<std::string> names = boardInputMailBoxNames();
    for (const std::string &name : m_mailboxes.names())
        names.push_back(name);
    return names;
}

// Finds or creates under one lock, so two threads asking for the same name get the same servant.
// It stays in the map until stop: destroyMailBox leaves it there, and a mailbox created again
// under that name is reached through the same object.
MailBoxServant *Simulation::mailBoxObject(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return nullptr;
    const auto it = m_mailBoxObjects.find(name);
    if (it != m_mailBoxObjects.end())
        return it->second;
    auto *servant = new MailBoxServant(*this, name);
    nVelmora::activateServant(servant);
    m_mailBoxObjects.emplace(name, servant);
    return servant;
}

Properties Simulation::boardProperties(SimHost &host)
{
    const FirmwareKind kind = host.options().firmware;
    // Any kind other than Demo and None is shown by its firmware path.
    const std::string firmware = kind == FirmwareKind::Demo ? "demo"
                                 : kind == FirmwareKind::None ? "none"
                                                              : host.options().firmwarePath;
    // Each source is a function, so changing values such as the time are computed when it is
    // called. The firmware text is captured by copy because the local ends with this method. The
    // LED is lit while its output bit is 0, and the clock is divided by 1e9, so 2500000000 reads
    // as 2.5 seconds.
    std::map<std::string, Properties::Source> sources = {
        {"Board.Name", [] { return PropertyValue::ofString("ARM evaluation board (simulated)"); }},
        {"Board.Firmware", [firmware] { return PropertyValue::ofString(firmware); }},
        {"Board.PortCount", [] { return PropertyValue::ofInt(static_cast<std::int32_t>(PORT_COUNT)); }},
        {"Board.SramSize", [] { return PropertyValue::ofInt(static_cast<std::int32_t>(Sram::SIZE)); }},
        {"Board.ProcessId", [] { return PropertyValue::ofInt(static_cast<std::int32_t>(::getpid())); }},
        {"Board.FirmwareRunning", [&host] { return PropertyValue::ofBool(host.firmwareRunning()); }},
        {"Board.LedLit",
         [&host] { return PropertyValue::ofBool((host.boardState().outputs[LED_PORT] & LED_BIT) == 0); }},
        {"Board.CpuClockMHz", [] { return PropertyValue::ofDouble(static_cast<double>(CORE_CLOCK_HZ) / 1e6); }},
        {"Simulation.TimeSeconds", [&host] { return PropertyValue::ofDouble(host.clock().now() / 1e9); }},
    };
    return Properties(std::move(sources));
}

} // namespace nBoardSim
