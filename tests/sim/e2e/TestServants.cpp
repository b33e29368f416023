// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestServants.h"

#include "sim/console/EntryText.h"

#include "discovery/NameService.h"
#include "discovery/ServiceRegistryClient.h"
#include "discovery/SimulationList.h"
#include "extapps/Message.h"

#include <memory>
#include <stdexcept>
#include <thread>

namespace simtest {

// Plays the client's side for the tests: servants that the simulation calls back, and helpers that
// find the simulation and build or print messages. Calls come in on broker threads and go into a
// CallLog, where the test's thread waits for them. Some servants can be told to hang or to throw
// OBJECT_NOT_EXIST, which lets a test imitate a client that is stuck or gone. connectToSimulation
// goes from the token list through the name service and the registry to the references that the
// tests call.
void CallLog::add(const std::string &call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_grew.notify_all();
}

std::vector<std::string> CallLog::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so the caller can go through it while further calls
    // arrive.
    return m_calls;
}

bool CallLog::waitForCount(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before any waiting, so calls that came earlier count too. False
    // means that the limit passed with fewer than `count` calls.
    return m_grew.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
}

void RecordingHandler::handleRawMessage(const char *message, CORBA::Long &errorCode)
{
    log.add(message ? message : "");
    errorCode = 0;
}

HangingHandler::~HangingHandler()
{
    release();
}

void HangingHandler::handleRawMessage(const char *message, CORBA::Long &errorCode)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The outcome of the wait is ignored: after 5 s the call goes on as if released. It is logged
    // after the wait, so a call that still hangs does not show in the log.
    m_cv.wait_for(lock, 5s, [this] { return m_released; });
    log.add(message ? message : "");
    errorCode = 0;
}

void FlakyHandler::handleRawMessage(const char *message, CORBA::Long &errorCode)
{
    if (!answering) {
        std::this_thread::sleep_for(std::chrono::milliseconds(failAfterMs.load()));
        // Counted after the delay, so the number covers failures that are about to be reported and
        // not calls still sleeping. Failed calls do not enter the log.
        ++failedCalls;
        throw CORBA::OBJECT_NOT_EXIST();
    }
    log.add(message ? message : "");
    errorCode = 0;
}

void HangingHandler::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Never set back, so calls after the release no longer wait.
    m_released = true;
    m_cv.notify_all();
}

void RecordingCallBack::execute(CORBA::Long &errorCode)
{
    // Thrown before logging, so the log holds just the calls that were answered.
    if (unreachable)
        throw CORBA::OBJECT_NOT_EXIST();
    log.add("execute");
    errorCode = 0;
}

char *EchoProcessor::doProcess(vlmExtAppsCommandProcessorPhysicalLayer::StringList &arguments, CORBA::Long &errorCode)
{
    std::string result = "done:";
    for (CORBA::ULong i = 0; i < arguments.length(); ++i)
        result += (i ? " " : "") + std::string(arguments[i].in());
    // The list grows after the answer has been built, so "extra" is not part of it: "a" and "b"
    // give "done:a b" and come back as "a", "b", "extra".
    const CORBA::ULong count = arguments.length();
    arguments.length(count + 1);
    arguments[count] = "extra";
    errorCode = 0;
    // The caller of a CORBA operation takes over the returned string and frees it, so it must come
    // from string_dup.
    return CORBA::string_dup(result.c_str());
}

void RecordingClient::handleTerminateSession()
{
    record("handleTerminateSession");
}

void RecordingClient::handleBeginOfStart(CORBA::Boolean startFlag)
{
    record(std::string("handleBeginOfStart ") + (startFlag ? "true" : "false"));
}

void RecordingClient::handleSimulationStartAborted(const char *reason)
{
    record(std::string("handleSimulationStartAborted ") + reason);
}

void RecordingClient::handleSimulationStarted()
{
    record("handleSimulationStarted");
}

void RecordingClient::handleSimulationTerminated()
{
    record("handleSimulationTerminated");
}

CORBA::Boolean RecordingClient::handleBeginOfCheckpointing(const char *checkpointText1, const char *,
                                                           CORBA::Long checkpointNumber)
{
    // The second text is not recorded, so expected log entries consist of the name, the first text
    // and the number. When unreachable, record throws and no readiness answer is given.
    record(std::string("handleBeginOfCheckpointing ") + checkpointText1 + " " + std::to_string(checkpointNumber));
    return readiness();
}

CORBA::Boolean RecordingClient::handleEndOfCheckpointing()
{
    record("handleEndOfCheckpointing");
    // Not a readiness question, so the answer does not depend on readyAtOnce.
    return true;
}

CORBA::Boolean RecordingClient::handleCheckpointingFailed(const char *reason)
{
    record(std::string("handleCheckpointingFailed ") + reason);
    return true;
}

CORBA::Boolean RecordingClient::handleEndOfRestore(const char *checkpointText1, const char *,
                                                   CORBA::Long checkpointNumber, const char *)
{
    record(std::string("handleEndOfRestore ") + checkpointText1 + " " + std::to_string(checkpointNumber));
    return readiness();
}

void RecordingClient::handleRestoreFailed(const char *reason)
{
    record(std::string("handleRestoreFailed ") + reason);
}

void RecordingClient::handleCheckpointingEnabledChanged(CORBA::Boolean enabled)
{
    record(std::string("handleCheckpointingEnabledChanged ") + (enabled ? "true" : "false"));
}

void RecordingClient::record(const std::string &call)
{
    if (unreachable)
        throw CORBA::OBJECT_NOT_EXIST();
    log.add(call);
}

// Nothing joins the thread started here, so whatever onNotReady refers to has to live until it has
// finished.
CORBA::Boolean RecordingClient::readiness()
{
    if (!readyAtOnce && onNotReady) {
        // After the reply, as a real participant that finishes its work later.
        std::thread(onNotReady).detach();
    }
    return readyAtOnce;
}

SimConnection connectToSimulation(std::chrono::milliseconds limit)
{
    nVelmora::startMiddleware();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    nVelmora::SimulationList list(1, 0);
    // Only an empty list is worth waiting for. Two or more simulations end the loop at once and
    // are refused below.
    while (list.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        list.refresh();
    }
    if (list.count() != 1)
        throw std::runtime_error("expected one simulation, found " + std::to_string(list.count()));
    SimConnection connection;
    connection.registrySIOR = list.registrySIOR(0);
    HVNameServiceTransportLayer::NameService *nameService = list.getNameService(0);
    if (!nameService)
        throw std::runtime_error("no name service");
    const std::string extAppsSIOR = nameService->getSIOR("vlmExtApps");
    CORBA::Object_var extApps = nVelmora::stringToObject(extAppsSIOR);
    connection.extApps = vlmExtAppsPhysicalLayer::ExtApps::_narrow(extApps.in());
    CORBA::Object_var server = nVelmora::lookupService(connection.registrySIOR, "SimControl");
    connection.server = VelmoraSimControl::Server::_narrow(server.in());
    // _narrow gives nil for an object of another type; throwing here lets tests use both
    // references without checks of their own.
    if (CORBA::is_nil(connection.extApps.in()) || CORBA::is_nil(connection.server.in()))
        throw std::runtime_error("ExtApps or SimControl missing");
    return connection;
}

std::string portMessage(unsigned int value)
{
    vlmExtApps::Message message;
    // The order of insertion is the order of the entries: portMessage(1) holds 4 and then 1.
    message << 4u << value;
    return message.toRaw();
}

std::string entriesOf(const std::string &raw)
{
    std::unique_ptr<vlmExtApps::Message> message = vlmExtApps::Message::fromRaw(raw);
    // Uses the simulation's own formatter, so expected texts follow its trace format.
    return nBoardSim::formatEntries(*message);
}

} // namespace simtest
