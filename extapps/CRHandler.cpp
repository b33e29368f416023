// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/CRHandler.h"

#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"
#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace vlmExtApps {

using nVelmora::nCorbaTransportLayer::runRemoteCall;

CRHandler::CRHandler(ExtAppsClient *session, const std::string &clientClassName, const std::string &clientText)
    : m_session(session),
      m_controlServer(VelmoraSimControl::Server::_nil()),
      m_clientClassName(clientClassName),
      m_clientText(clientText)
{
}

CRHandler::~CRHandler()
{
    CORBA::release(m_controlServer);
}

CRHandler *CRHandler::create(ExtAppsClient *session, const std::string &clientClassName,
                             const std::string &clientText)
{
    nVelmora::startMiddleware();
    CRHandler *handler = new CRHandler(session, clientClassName, clientText);
    try {
        nVelmora::activateServant(handler);
    } catch (...) {
        handler->_remove_ref();
        throw std::runtime_error("a CORBA exception occurred");
    }
    const std::string reason = handler->connect();
    if (reason.empty())
        return handler;

    // The simulation may already hold the handler's reference: withdraw it from the broker
    // (waiting for a call that got in) before its memory goes.
    CORBA::release(handler->m_controlServer);
    handler->m_controlServer = VelmoraSimControl::Server::_nil();
    nVelmora::deactivateServant(handler);
    handler->_remove_ref();
    throw std::runtime_error(reason);
}

void CRHandler::destroy(CRHandler *handler)
{
    if (!CORBA::is_nil(handler->m_controlServer)) {
        const CORBA::Long clientId = handler->m_clientId;
        runRemoteCall([&] { handler->m_controlServer->unregisterClient(clientId); });
        CORBA::release(handler->m_controlServer);
        handler->m_controlServer = VelmoraSimControl::Server::_nil();
    }
    nVelmora::deactivateServant(handler);
    handler->_remove_ref();
}

std::string CRHandler::connect()
{
    const std::string rootSIOR = m_session->getSimControlRootSIOR();
    if (rootSIOR.empty())
        return "could not determine SimControl Root SIOR";
    try {
        CORBA::Object_var object = nVelmora::lookupService(rootSIOR, "SimControl");
        m_controlServer = VelmoraSimControl::Server::_narrow(object);
        if (CORBA::is_nil(m_controlServer))
            return "the SimControl SIOR resolved to a nil object - " + rootSIOR;
        VelmoraSimControl::Client_var self = _this();
        CORBA::Long clientId = 0;
        if (!m_controlServer->registerClient(self, m_clientClassName.c_str(), "", m_clientText.c_str(), clientId))
            return "registerClient returned false";
        m_clientId = clientId;
    } catch (...) {
        return "a CORBA exception occurred";
    }
    return std::string();
}

void CRHandler::setDisableCheckpointing(const std::string &reason)
{
    runRemoteCall([&] { m_controlServer->setDisableCheckpointing(m_clientId, reason.c_str()); });
}

void CRHandler::clientReady()
{
    if (m_collecting && m_pendingCount <= 0) {
        // The step that asked for time has not answered yet; its reply takes this into account.
        ++m_earlyReady;
        return;
    }
    if (m_pendingCount <= 0)
        return;
    if (--m_pendingCount == 0)
        runRemoteCall([&] { m_controlServer->signalClientReady(m_clientId); });
}

std::optional<bool> CRHandler::isClassListed()
{
    if (CORBA::is_nil(m_controlServer))
        return std::nullopt;
    VelmoraSimControl::StringList_var names;
    if (runRemoteCall([&] { m_controlServer->getClientClassNames(names.out()); }) != 0)
        return std::nullopt;
    for (CORBA::ULong i = 0; i < names->length(); ++i)
        if (m_clientClassName == names[i].in())
            return true;
    return false;
}

namespace {

// Runs one call of a participant; its exception is reported and goes no further. False when it threw.
bool callReporting(const char *what, const std::function<void()> &call)
{
    try {
        call();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ERROR: checkpoint/restore client failed in %s: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "ERROR: checkpoint/restore client failed in %s\n", what);
    }
    return false;
}

} // namespace

void CRHandler::notify(const char *what, const std::function<void(CheckpointRestoreClient &)> &call)
{
    m_session->forEachCheckpointRestoreClient(
        [&](CheckpointRestoreClient &client) { callReporting(what, [&] { call(client); }); });
}

bool CRHandler::collectReadiness(const std::function<bool(CheckpointRestoreClient &)> &step,
                                 const std::function<void()> &after)
{
    {
        // The pending count is not reset: a participant may still owe clientReady from an
        // earlier step, and the simulation waits for that signal too.
        MutexGuard guard(m_session->m_mutex);
        m_collecting = true;
        m_earlyReady = 0;
    }
    std::int32_t notReady = 0;
    m_session->forEachCheckpointRestoreClient([&](CheckpointRestoreClient &client) {
        if (!step(client))
            ++notReady;
    });
    after();

    MutexGuard guard(m_session->m_mutex);
    m_collecting = false;
    const std::int32_t pending = notReady - m_earlyReady;
    if (pending <= 0)
        return true;
    m_pendingCount += pending;
    return false;
}

void CRHandler::reconnectionStep()
{
    std::string simulationSIOR;
    runRemoteCall([&] {
        CORBA::String_var sior = m_controlServer->getSimulationSIOR();
        simulationSIOR = sior.in();
    });
    // An unanswered question leaves the SIOR empty, which reconnect reports as a lost simulation.
    m_session->reconnectAndReestablish(simulationSIOR);
}

void CRHandler::runBegin(const std::function<void()> &begin)
{
    {
        MutexGuard guard(m_session->m_mutex);
        ++m_beginsRunning;
    }
    begin();
    std::vector<std::function<bool()>> lateEnds;
    {
        MutexGuard guard(m_session->m_mutex);
        if (--m_beginsRunning == 0)
            lateEnds.swap(m_lateEnds);
    }
    for (const std::function<bool()> &end : lateEnds)
        end();
}

bool CRHandler::runEnd(const std::function<bool()> &end)
{
    {
        MutexGuard guard(m_session->m_mutex);
        if (m_beginsRunning > 0) {
            m_lateEnds.push_back(end);
            return true;
        }
    }
    return end();
}

// Broker thread.
void CRHandler::handleTerminateSession()
{
    notify("terminateSession", [](CheckpointRestoreClient &client) {
        bool accept = true;
        client.terminateSession(accept);
    });
}

// Broker thread. The reply goes out only once the session has let go of the simulation.
void CRHandler::handleBeginOfStart(CORBA::Boolean startFlag)
{
    runBegin([this, startFlag] {
        notify(startFlag ? "beginOfRestore" : "beginOfStart", [startFlag](CheckpointRestoreClient &client) {
            if (startFlag)
                client.beginOfRestore();
            else
                client.beginOfStart();
        });
        m_session->suspend();
    });
}

// Broker thread.
void CRHandler::handleSimulationStartAborted(const char *reason)
{
    const std::string text(reason);
    runEnd([this, text] {
        notify("simulationStartAborted", [&](CheckpointRestoreClient &client) { client.simulationStartAborted(text); });
        return true;
    });
}

// Broker thread.
void CRHandler::handleSimulationStarted()
{
    runEnd([this] {
        reconnectionStep();
        notify("simulationStarted", [](CheckpointRestoreClient &client) { client.simulationStarted(); });
        return true;
    });
}

// Broker thread.
void CRHandler::handleSimulationTerminated() {}

// Broker thread.
CORBA::Boolean CRHandler::handleBeginOfCheckpointing(const char *checkpointText1, const char *checkpointText2,
                                                     CORBA::Long checkpointNumber)
{
    const std::string text1(checkpointText1);
    const std::string text2(checkpointText2);
    // A checkpoint() that throws has not done its part: it counts as not ready and owes
    // clientReady, rather than letting the simulation go on without it.
    bool ready = true;
    runBegin([&] {
        ready = collectReadiness(
            [&](CheckpointRestoreClient &client) {
                callReporting("beginOfCheckpointing", [&] { client.beginOfCheckpointing(); });
                bool done = false;
                callReporting("checkpoint", [&] { done = client.checkpoint(text1, text2, checkpointNumber); });
                return done;
            },
            [this] { m_session->suspend(); });
    });
    return ready;
}

// Broker thread.
CORBA::Boolean CRHandler::handleEndOfCheckpointing()
{
    return runEnd([this] {
        reconnectionStep();
        notify("endOfCheckpointing", [](CheckpointRestoreClient &client) { client.endOfCheckpointing(); });
        return true;
    });
}

// Broker thread.
CORBA::Boolean CRHandler::handleCheckpointingFailed(const char *reason)
{
    const std::string text(reason);
    return runEnd([this, text] {
        reconnectionStep();
        notify("checkpointingFailed", [&](CheckpointRestoreClient &client) { client.checkpointingFailed(text); });
        return true;
    });
}

// Broker thread. An end kept for a late begin answers true: the simulation that gave up on the
// begin is not told to wait for participants it has not heard from.
CORBA::Boolean CRHandler::handleEndOfRestore(const char *checkpointText1, const char *checkpointText2,
                                             CORBA::Long checkpointNumber, const char *)
{
    const std::string text1(checkpointText1);
    const std::string text2(checkpointText2);
    return runEnd([this, text1, text2, checkpointNumber] {
        reconnectionStep();
        return collectReadiness(
            [&](CheckpointRestoreClient &client) {
                bool ready = false;
                callReporting("restore", [&] { ready = client.restore(text1, text2, checkpointNumber); });
                callReporting("endOfRestore", [&] { client.endOfRestore(); });
                return ready;
            },
            [] {});
    });
}

// Broker thread.
void CRHandler::handleRestoreFailed(const char *reason)
{
    const std::string text(reason);
    runEnd([this, text] {
        notify("restoreFailed", [&](CheckpointRestoreClient &client) { client.restoreFailed(text); });
        return true;
    });
}

// Broker thread.
void CRHandler::handleCheckpointingEnabledChanged(CORBA::Boolean) {}

} // namespace vlmExtApps
