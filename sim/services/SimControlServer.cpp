// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/SimControlServer.h"

#include "sim/SimHost.h"
#include "sim/console/EntryText.h"
#include "sim/console/Trace.h"

#include <chrono>
#include <unistd.h>

namespace nBoardSim {

namespace {

// Answers the remote operations of the control service and carries notifications back to the
// registered clients. Requests about the simulation and its checkpoints pass straight to the host,
// while the client records, the readiness set and the stored settings live here under m_mutex. A
// notification runs without that mutex: clients() copies the handles, notify or notifyWithReply
// makes the call, and the outcome feeds the grace tracking, which may end in unregisterClient. For
// readiness, expectReady must come before the notifications and waitReady after them.
const char *const SESSION_NAME = "BoardSim";

// Turns a null argument into empty text, since building a std::string from a null pointer is
// undefined behaviour.
std::string text(const char *value)
{
    return value ? value : "";
}

// Assigning a const char * to a CORBA string member copies the text, so the temporary made by
// to_string may go at the end of its statement.
VelmoraSimControl::CheckpointInfo infoOf(const std::string &name, const Checkpoint &checkpoint)
{
    VelmoraSimControl::CheckpointInfo info;
    info.infoText1 = name.c_str();
    info.infoText2 = std::to_string(checkpoint.timeNs).c_str(); // simulation time of the checkpoint, ns
    info.infoFlag = true;                                      // restorable
    return info;
}

} // namespace

SimControlServer::SimControlServer(SimHost &host, Trace &trace, std::uint32_t callTimeoutMs,
                                   std::uint32_t clientGraceMs)
    : m_host(host), m_trace(trace), m_callTimeoutMs(callTimeoutMs),
      m_goneAfterGrace(std::chrono::milliseconds(clientGraceMs))
{
}

SimControlServer::~SimControlServer() = default;

char *SimControlServer::getSessionName()
{
    // The caller of a servant operation frees the returned string, so a constant or a member must
    // be duplicated and never returned directly.
    return CORBA::string_dup(SESSION_NAME);
}

void SimControlServer::requestTerminateSession()
{
    m_host.requestTerminate();
}

// The id is ignored: the session ends just as with requestTerminateSession, whether or not the
// caller is registered.
void SimControlServer::requestTerminateSessionByClient(CORBA::Long)
{
    m_host.requestTerminate();
}

CORBA::Boolean SimControlServer::registerClient(VelmoraSimControl::Client_ptr client, const char *clientClassName,
                                                const char *clientText1, const char *clientText2,
                                                CORBA::Long &clientId)
{
    // An out parameter needs a value even on refusal. Ids start at 1, so 0 names no client.
    clientId = 0;
    if (CORBA::is_nil(client))
        return false;
    Client record;
    // The incoming reference belongs to the caller, so the record takes a count of its own, which
    // its _var releases when the record is erased.
    record.reference = VelmoraSimControl::Client::_duplicate(client);
    // Set on the reference itself, so the limit holds for the later notifications made through it.
    omniORB::setClientCallTimeout(record.reference.in(), m_callTimeoutMs);
    record.className = text(clientClassName);
    record.text1 = text(clientText1);
    record.text2 = text(clientText2);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The id is drawn, the record stored and the line traced under one lock, so registrations
    // appear in the trace in the order of their ids.
    clientId = m_nextId++;
    m_clients.emplace(clientId, std::move(record));
    m_trace.line("registered " + escapeToken(text(clientClassName)) + " " + std::to_string(clientId));
    return true;
}

// Must be called without m_mutex, which it locks itself. Removing a client can enable
// checkpointing: if only client 2 has a reason set, erasing it turns the state from false to true
// and the remaining clients are told. An unknown id changes nothing.
void SimControlServer::unregisterClient(CORBA::Long clientId)
{
    bool enabledBefore;
    bool enabledAfter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        enabledBefore = checkpointingEnabledLocked();
        if (m_clients.erase(clientId) == 0)
            return;
        // Drops the failure record with the client, so that the grace tracking holds no entry for
        // an id that is no longer registered.
        m_goneAfterGrace.forget(clientId);
        // A flow blocked in waitReady would otherwise sit out its whole timeout for a client that
        // can no longer signal.
        if (m_awaitingReady.erase(clientId) > 0)
            m_readyChanged.notify_all();
        enabledAfter = checkpointingEnabledLocked();
        m_trace.line("unregistered " + std::to_string(clientId));
    }
    if (enabledBefore != enabledAfter)
        announceCheckpointingEnabled(enabledAfter);
}

void SimControlServer::getClientClassNames(VelmoraSimControl::StringList_out classNames)
{
    // The caller takes over this list. Names follow in ascending order of client id, and a class
    // registered twice appears twice.
    classNames = new VelmoraSimControl::StringList;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sized and filled under the same lock, so the index below cannot run past the length.
    classNames->length(static_cast<CORBA::ULong>(m_clients.size()));
    CORBA::ULong i = 0;
    for (const auto &entry : m_clients)
        (*classNames)[i++] = entry.second.className.c_str();
}

void SimControlServer::requestStartSimulation()
{
    m_host.requestStart();
}

void SimControlServer::requestKillSimulation()
{
    m_host.requestKill();
}

CORBA::Boolean SimControlServer::isRestorePossible()
{
    return !m_host.checkpoints().empty();
}

CORBA::Boolean SimControlServer::isCheckpointingEnabled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return checkpointingEnabledLocked();
}

char *SimControlServer::getCheckpointingDisabledReason()
{
    return CORBA::string_dup(disabledReason().c_str());
}

// A null or empty reason lifts this client's veto. Only a change of the overall state is traced
// and announced: with reasons from clients 1 and 2, clearing that of client 1 leaves checkpointing
// disabled and nobody is told.
void SimControlServer::setDisableCheckpointing(CORBA::Long clientId, const char *reason)
{
    bool enabledBefore;
    bool enabledAfter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_clients.find(clientId);
        if (it == m_clients.end())
            return;
        enabledBefore = checkpointingEnabledLocked();
        it->second.disabledReason = text(reason);
        enabledAfter = checkpointingEnabledLocked();
    }
    if (enabledBefore != enabledAfter) {
        // The + binds tighter than the conditional, so the client id follows only the disabled
        // line.
        m_trace.line(enabledAfter ? "checkpointing-enabled" : "checkpointing-disabled " + std::to_string(clientId));
        announceCheckpointingEnabled(enabledAfter);
    }
}

void SimControlServer::triggerCreateCheckpoint(const char *checkpointName)
{
    m_host.requestCheckpoint(text(checkpointName));
}

void SimControlServer::triggerRestoreCheckpoint(const char *checkpointName)
{
    m_host.requestRestore(text(checkpointName));
}

// Traces the signal of a registered client even when nobody awaits it. One that comes before
// waitReady is not lost: the id has then already left m_awaitingReady, and waitReady does not put
// it back.
void SimControlServer::signalClientReady(CORBA::Long clientId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_clients.count(clientId) == 0)
        return;
    m_trace.line("client-ready " + std::to_string(clientId));
    if (m_awaitingReady.erase(clientId) > 0)
        m_readyChanged.notify_all();
}

char *SimControlServer::removeCheckpoint(const char *checkpointName)
{
    const std::string name = text(checkpointName);
    // Empty text means done; otherwise the text says why not.
    return CORBA::string_dup(m_host.checkpoints().remove(name) ? "" : ("no checkpoint " + name).c_str());
}

// Returns empty text on success, as removeCheckpoint does, and otherwise the reason. A null new
// name becomes empty and is refused before the checkpoints are looked at.
char *SimControlServer::renameCheckpoint(const char *checkpointName, const char *newName)
{
    const std::string from = text(checkpointName);
    const std::string to = text(newName);
    if (to.empty())
        return CORBA::string_dup("the new name is empty");
    if (!m_host.checkpoints().contains(from))
        return CORBA::string_dup(("no checkpoint " + from).c_str());
    if (!m_host.checkpoints().rename(from, to))
        return CORBA::string_dup(("a checkpoint " + to + " exists").c_str());
    return CORBA::string_dup("");
}

CORBA::Boolean SimControlServer::getCheckpointInfo(const char *checkpointName, VelmoraSimControl::CheckpointInfo &info)
{
    const std::string name = text(checkpointName);
    const std::optional<Checkpoint> checkpoint = m_host.checkpoints().find(name);
    // On false the caller's info is left as it came.
    if (!checkpoint)
        return false;
    info = infoOf(name, *checkpoint);
    return true;
}

void SimControlServer::collectCheckpoints(const char *selector, VelmoraSimControl::CheckpointInfoList &checkpoints)
{
    // This is a snapshot of the names; each checkpoint is looked up again below and may be gone by
    // then.
    const std::vector<std::string> names = m_host.checkpoints().names(text(selector));
    checkpoints.length(0);
    for (const std::string &name : names) {
        const std::optional<Checkpoint> checkpoint = m_host.checkpoints().find(name);
        if (!checkpoint)
            continue; // removed meanwhile
        // The list grows one element per checkpoint found, so a vanished one leaves no blank
        // entry: of a, b and c with b removed meanwhile, the length ends at 2.
        const CORBA::ULong index = checkpoints.length();
        checkpoints.length(index + 1);
        checkpoints[index] = infoOf(name, *checkpoint);
    }
}

CORBA::Boolean SimControlServer::hasSimulation()
{
    return m_host.hasSimulation();
}

CORBA::Boolean SimControlServer::getSimulationToken(VelmoraSimControl::TokenEntryList_out entries)
{
    // Allocated before the early return, because a variable-length out parameter must not be null
    // even when the answer is false.
    entries = new VelmoraSimControl::TokenEntryList;
    if (!m_host.hasSimulation())
        return false;
    const auto values = m_host.tokenEntries();
    entries->length(static_cast<CORBA::ULong>(values.size()));
    for (CORBA::ULong i = 0; i < entries->length(); ++i) {
        (*entries)[i].entryText1 = values[i].first.c_str();
        (*entries)[i].entryText2 = values[i].second.c_str();
    }
    return true;
}

char *SimControlServer::getSimulationTokenFilePath()
{
    return CORBA::string_dup(m_host.tokenFilePath().c_str());
}

char *SimControlServer::getSimulationSIOR()
{
    return CORBA::string_dup(m_host.registrySIOR().c_str());
}

CORBA::Long SimControlServer::getSimulationPid()
{
    // The simulation runs inside this process, so its pid is our own; 0 stands for no simulation.
    return m_host.hasSimulation() ? static_cast<CORBA::Long>(::getpid()) : 0;
}

// The image text, like the arguments and the working directory below, is only kept for its getter;
// setting it starts or changes nothing.
void SimControlServer::setSimulationImage(const char *image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = text(image);
}

char *SimControlServer::getSimulationImage()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied while the lock is held, as a concurrent setter could replace the buffer behind
    // c_str().
    return CORBA::string_dup(m_image.c_str());
}

void SimControlServer::setSimulationArguments(const char *simulationArguments)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arguments = text(simulationArguments);
}

char *SimControlServer::getSimulationArguments()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CORBA::string_dup(m_arguments.c_str());
}

void SimControlServer::setSimulationWorkdir(const char *workdir)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workdir = text(workdir);
}

char *SimControlServer::getSimulationWorkdir()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CORBA::string_dup(m_workdir.c_str());
}

void SimControlServer::setEnvironment(const char *variable, const char *value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_environment[text(variable)] = text(value);
}

void SimControlServer::unsetEnvironment(const char *variable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_environment.erase(text(variable));
}

// Each handle holds its own reference, so the caller can talk to the clients without m_mutex and a
// client unregistered meanwhile still has a valid reference in the result.
std::vector<SimControlServer::ClientHandle> SimControlServer::clients() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ClientHandle> result;
    for (const auto &entry : m_clients)
        result.push_back({entry.first, entry.second.reference});
    return result;
}

// With several reasons set, the one of the lowest client id is given, as the map is ordered by id.
std::string SimControlServer::disabledReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &entry : m_clients) {
        if (!entry.second.disabledReason.empty())
            return entry.second.disabledReason;
    }
    return std::string();
}

// Must be called without m_mutex, since both outcomes lock it. After a false return the client may
// already be unregistered, though the caller still holds its handle.
bool SimControlServer::notify(const ClientHandle &client, const char *operation,
                              const std::function<void(VelmoraSimControl::Client_ptr)> &call)
{
    CallFailure failure;
    if (!callClient([&] { call(client.reference.in()); }, failure)) {
        notifyFailed(client.id, operation, failure);
        return false;
    }
    answered(client.id);
    m_trace.line("notified " + std::to_string(client.id) + " " + operation);
    return true;
}

bool SimControlServer::notifyWithReply(const ClientHandle &client, const char *operation,
                                       const std::function<bool(VelmoraSimControl::Client_ptr)> &call, bool &reply)
{
    CallFailure failure;
    // The reply is assigned only once the call has returned, so a failed call leaves the caller's
    // variable unchanged.
    if (!callClient([&] { reply = call(client.reference.in()); }, failure)) {
        notifyFailed(client.id, operation, failure);
        return false;
    }
    answered(client.id);
    m_trace.line("notified " + std::to_string(client.id) + " " + operation + (reply ? " true" : " false"));
    return true;
}

void SimControlServer::expectReady(const std::vector<CORBA::Long> &ids)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Starts a new round; ids left over from an earlier one would otherwise still be awaited.
    m_awaitingReady.clear();
    for (const CORBA::Long id : ids) {
        // signalClientReady ignores unregistered ids, so awaiting one could only end in the
        // timeout.
        if (m_clients.count(id) > 0)
            m_awaitingReady.insert(id);
    }
}

// Narrows the awaited set to the pending clients that have not signalled yet. After expectReady
// with 1, 2 and 3, a signal from 2 and pending 2 and 3, only 3 is waited for.
std::vector<CORBA::Long> SimControlServer::waitReady(const std::vector<CORBA::Long> &pending, std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::set<CORBA::Long> awaited;
    for (const CORBA::Long id : pending) {
        if (m_awaitingReady.count(id) > 0)
            awaited.insert(id);
    }
    m_awaitingReady.swap(awaited);
    // Waiting releases m_mutex, which lets signalClientReady and unregisterClient shrink the set.
    // The condition is tested first, so an empty set returns without waiting.
    m_readyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_awaitingReady.empty(); });
    std::vector<CORBA::Long> missing(m_awaitingReady.begin(), m_awaitingReady.end());
    // Ends the round: a later signal is still traced but wakes nobody.
    m_awaitingReady.clear();
    for (const CORBA::Long id : missing)
        m_trace.line("not-ready " + std::to_string(id));
    return missing;
}

void SimControlServer::answered(CORBA::Long id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_goneAfterGrace.answered(id);
}

void SimControlServer::notifyFailed(CORBA::Long id, const char *operation, CallFailure failure)
{
    m_trace.line("notify-failed " + std::to_string(id) + " " + operation + " " + reasonText(failure));
    // A client that is merely slow stays registered; one that is gone would fail every time, but
    // only the grace period tells a gone one from one whose link broke for a moment.
    if (failure != CallFailure::Gone)
        return;
    bool gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registration is checked first, so that a failure reported after the client unregistered
        // leaves no new record in the grace tracking.
        gone = m_clients.count(id) > 0 && m_goneAfterGrace.failedAsGone(id);
    }
    // Called after the lock is released, since unregisterClient takes m_mutex and std::mutex is
    // not recursive.
    if (gone)
        unregisterClient(id);
}

// The caller must hold m_mutex. A single non-empty reason disables checkpointing for everybody;
// with no clients it is enabled.
bool SimControlServer::checkpointingEnabledLocked() const
{
    for (const auto &entry : m_clients) {
        if (!entry.second.disabledReason.empty())
            return false;
    }
    return true;
}

void SimControlServer::announceCheckpointingEnabled(bool enabled)
{
    // Not from the broker thread that changed it: the oneway calls go out on the control thread.
    m_host.postControl([this, enabled] {
        // The clients are read when the job runs, so one that registered after the change is told
        // too. The loop walks a copy, because a failing notify may erase a client from m_clients.
        for (const ClientHandle &client : clients()) {
            notify(client, "handleCheckpointingEnabledChanged",
                   [enabled](VelmoraSimControl::Client_ptr c) { c->handleCheckpointingEnabledChanged(enabled); });
        }
    });
}

} // namespace nBoardSim
