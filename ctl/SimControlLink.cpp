// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SimControlLink.h"

#include "discovery/GenericException.h"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"

#include "VelmoraSimControl.hh"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace ctl {

namespace {

const char *const CLIENT_CLASS_NAME = "boardctl";
const char *const CONTROL_SERVICE_NAME = "SimControl";

// Counts the ends of checkpoints, restores and starts the simulation announces, with the reason
// of the last failure; requests wait on it.
class Observer : public vlmExtApps::CheckpointRestoreClient
{
public:
    // The numbers only grow, so a request takes a copy before it sends and later looks for a
    // number above that copy. The reason is shared by the three kinds of failure and holds
    // whichever came last.
    struct Counts
    {
        int checkpointsEnded = 0;
        int checkpointsFailed = 0;
        int restoresEnded = 0;
        int restoresFailed = 0;
        int starts = 0;
        int startsAborted = 0;
        std::string reason;
    };

    explicit Observer(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session) {}
    // Withdraws here because the mutex and the counts still exist while this body runs. In the
    // base class destructor they would be gone already, and a late notification would no longer
    // reach these overrides.
    ~Observer() override { withdraw(); }

    void endOfCheckpointing() override { change([](Counts &c) { ++c.checkpointsEnded; }); }
    void checkpointingFailed(const std::string &reason) override
    {
        // Count and reason change within one call of change(), so under one lock: a waiter that
        // sees the new failure also sees its reason.
        change([&](Counts &c) { ++c.checkpointsFailed, c.reason = reason; });
    }
    void endOfRestore() override { change([](Counts &c) { ++c.restoresEnded; }); }
    void restoreFailed(const std::string &reason) override
    {
        change([&](Counts &c) { ++c.restoresFailed, c.reason = reason; });
    }
    void simulationStarted() override { change([](Counts &c) { ++c.starts; }); }
    void simulationStartAborted(const std::string &reason) override
    {
        change([&](Counts &c) { ++c.startsAborted, c.reason = reason; });
    }

    // Gives a copy made under the lock, which the caller can keep as its baseline while
    // notifications go on changing the original.
    Counts counts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }
    // Waits until `done` holds of the counts; their last state in *last.
    bool waitUntil(const std::function<bool(const Counts &)> &done, SimControlLink::Clock::time_point deadline,
                   Counts *last)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first sleep, so an end announced between the send and
        // this call is not missed. At the deadline it is tested once more, and that answer is the
        // result.
        const bool result = m_changed.wait_until(lock, deadline, [&] { return done(m_counts); });
        *last = m_counts;
        // The copy in *last was made under the same lock as the final test, so the two agree.
        return result;
    }

private:
    // Every notification comes through here. The lock is released before the notify, so that a
    // woken waiter does not run straight into a mutex that is still held.
    void change(const std::function<void(Counts &)> &update)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            update(m_counts);
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Counts m_counts;
};

} // namespace

// What one link holds. The observer keeps a plain pointer to the session, so the order of the
// members matters: they are destroyed from the last to the first, and the observer goes before its
// session even when connect() gives up halfway.
struct SimControlLink::Parts
{
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
    std::unique_ptr<Observer> observer;
    VelmoraSimControl::Server_var server;

    // Sends the request, then waits until the counts show its end or its failure.
    bool request(const std::function<void()> &send, const std::function<bool(const Observer::Counts &)> &ended,
                 const std::function<bool(const Observer::Counts &)> &failed, Clock::time_point deadline,
                 std::string *error)
    {
        // A CORBA exception from the send ends the request before any waiting; exceptions of other
        // kinds pass on to the caller.
        try {
            send();
        } catch (const CORBA::Exception &e) {
            if (error)
                *error = std::string("the simulation's control service did not take the request (") + e._name() + ")";
            return false;
        }
        Observer::Counts after;
        // Either outcome ends the wait, so a reported failure does not have to sit out the
        // deadline.
        const bool done = observer->waitUntil(
            [&](const Observer::Counts &now) { return ended(now) || failed(now); }, deadline, &after);
        if (!done) {
            if (error)
                *error = "the simulation did not report the end in time";
            return false;
        }
        // Both counts may have grown by the time the waiter looks, and then the end wins. With 2
        // ended and 0 failed before, 3 and 1 afterwards count as success, while 2 and 1 count as
        // failure.
        if (failed(after) && !ended(after)) {
            if (error)
                *error = "the simulation reported a failure: " + after.reason;
            return false;
        }
        return true;
    }
};

SimControlLink::SimControlLink(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

SimControlLink::~SimControlLink()
{
    // The observer withdraws while the session still exists and runs; only then is the session
    // stopped.
    m_parts->observer.reset();
    if (m_parts->session)
        m_parts->session->stop();
}

// Builds the parts in the order they depend on each other: the session, the observer registered
// with it, then the reference to the control service. The link object is made only when all three
// are there, so the other methods use them without checking.
std::unique_ptr<SimControlLink> SimControlLink::connect(const std::string &extAppsSIOR, std::string *error)
{
    auto parts = std::make_unique<Parts>();
    parts->session = std::make_unique<vlmExtApps::ExtAppsClient>(extAppsSIOR, CLIENT_CLASS_NAME, "");
    // The control service is found through the simulation's service registry.
    const std::string controlSIOR = parts->session->getSimControlRootSIOR();
    // An empty SIOR skips start() altogether, so no session is started for a simulation that
    // cannot be controlled. A failed start gives the same error text.
    if (controlSIOR.empty() || !parts->session->start(vlmExtApps::DIRECT_CALLBACKS)) {
        if (error)
            *error = "the simulation offers no control service";
        return nullptr;
    }
    parts->observer = std::make_unique<Observer>(parts->session.get());
    // Takes part only now that it is built.
    parts->session->addCheckpointRestoreClient(parts->observer.get());
    // Both kinds of exception are swallowed because the reference then simply stays nil. _narrow
    // also gives nil, without throwing, for an object of another type, so the one test below
    // covers every case.
    try {
        CORBA::Object_var object = nVelmora::lookupService(controlSIOR, CONTROL_SERVICE_NAME);
        parts->server = VelmoraSimControl::Server::_narrow(object);
    } catch (const CORBA::Exception &) {
    } catch (const nVelmora::GenericException &) {
    }
    if (CORBA::is_nil(parts->server)) {
        if (error)
            *error = "the simulation's control service cannot be reached";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<SimControlLink>(new SimControlLink(std::move(parts)));
}

bool SimControlLink::checkpoint(const std::string &name, Clock::time_point deadline, std::string *error)
{
    // The baseline must be read before the send. Read afterwards, it could already include a quick
    // end: with 3 ended before, the request waits for 4, but a baseline of 4 would make it wait
    // for a fifth until the deadline.
    const Observer::Counts before = m_parts->observer->counts();
    return m_parts->request(
        [&] { m_parts->server->triggerCreateCheckpoint(name.c_str()); },
        [&](const Observer::Counts &c) { return c.checkpointsEnded > before.checkpointsEnded; },
        [&](const Observer::Counts &c) { return c.checkpointsFailed > before.checkpointsFailed; }, deadline, error);
}

bool SimControlLink::restore(const std::string &name, Clock::time_point deadline, std::string *error)
{
    // Asks for the checkpoint first, so that an unknown name fails at once with its own message
    // and nothing is triggered.
    try {
        // An inout argument: every field travels, so none is left unset.
        VelmoraSimControl::CheckpointInfo info;
        info.infoText1 = "";
        info.infoText2 = "";
        info.infoFlag = false;
        if (!m_parts->server->getCheckpointInfo(name.c_str(), info)) {
            if (error)
                *error = "the simulation has no checkpoint named \"" + name + "\"";
            return false;
        }
    } catch (const CORBA::Exception &e) {
        if (error)
            *error = std::string("the simulation's control service did not answer (") + e._name() + ")";
        return false;
    }
    // Taken after the lookup and just before the trigger, so that ends announced during the lookup
    // do not count.
    const Observer::Counts before = m_parts->observer->counts();
    return m_parts->request(
        [&] { m_parts->server->triggerRestoreCheckpoint(name.c_str()); },
        [&](const Observer::Counts &c) { return c.restoresEnded > before.restoresEnded; },
        [&](const Observer::Counts &c) { return c.restoresFailed > before.restoresFailed; }, deadline, error);
}

bool SimControlLink::restart(Clock::time_point deadline, std::string *error)
{
    const Observer::Counts before = m_parts->observer->counts();
    // The simulation starts again from power-on once the running one is withdrawn.
    return m_parts->request(
        [&] {
            // Both calls form one send: if the kill throws, the start is not asked for. Only the
            // start is waited for; the end of the old simulation has no count of its own.
            m_parts->server->requestKillSimulation();
            m_parts->server->requestStartSimulation();
        },
        [&](const Observer::Counts &c) { return c.starts > before.starts; },
        [&](const Observer::Counts &c) { return c.startsAborted > before.startsAborted; }, deadline, error);
}

} // namespace ctl
