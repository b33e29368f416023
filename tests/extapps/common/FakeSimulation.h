// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulation made of test servants inside the test process, for what BoardSim cannot be made
// to do: count every remote call, give chosen answers, fail on purpose, and deliver the
// checkpoint/restore notifications from the test's own thread.

#include "discovery/Middleware.h"

#include "HVNameServicePhysicalLayer.hh"
#include "Velmora.hh"
#include "VelmoraSimControl.hh"
#include "vlmExtAppsPhysicalLayer.hh"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace session_test {

// One text per remote call the fakes received, "operation argument...", in order of arrival.
class CallLog
{
public:
    // The lock covers just this append, so entries from calls that arrive on different threads
    // stay whole and stand in the order in which they took the lock.
    void add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(entry);
    }
    // Returns a copy made under the lock, so a test can walk through it while further calls are
    // still being logged; later entries do not show up in it.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }
    // Drops what was logged so far, so that later counts start from zero, as between the cases of
    // a test that reuses one simulation. The other log of the simulation keeps its entries.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    // Entries that begin with the operation name.
    std::vector<std::string> calls(const std::string &operation) const
    {
        // Filters the snapshot from entries() and does not take m_lock itself: entries() locks it,
        // and locking a std::mutex twice on one thread is undefined.
        std::vector<std::string> found;
        // The space after the name makes the whole word count: "post" finds "post out 5" but not
        // "postMessage out". The comparison for equality catches operations logged without
        // arguments, such as "getCurrentTime".
        for (const std::string &entry : entries())
            if (entry == operation || entry.rfind(operation + " ", 0) == 0)
                found.push_back(entry);
        return found;
    }

private:
    mutable std::mutex m_lock; // guards m_entries
    std::vector<std::string> m_entries;
};

// Run by every fake mailbox after it logged a post, with the raw message; set before use.
using PostHook = std::function<void(const std::string &raw)>;

// Logs each post twice: its size among all calls, and "name raw" among the posts alone.
class FakeMailBox : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    // Both logs and the hook are kept by reference, so they must outlive the servant, and a hook
    // assigned after the mailbox was made still takes effect.
    FakeMailBox(CallLog &log, CallLog &posts, const PostHook &onPost, const std::string &name)
        : m_log(log), m_posts(posts), m_onPost(onPost), m_name(name)
    {
    }
    void clearErrorCode() override {}
    // Posting "abc" to the mailbox "out" adds "post out 3" to the common log and "out abc" to the
    // posts. The common log thus shows the order among other calls without carrying the text.
    void postMessage(const char *message, CORBA::ULong &errorCode) override
    {
        m_log.add("post " + m_name + " " + std::to_string(std::string(message).size()));
        m_posts.add(m_name + " " + message);
        // Calling an empty std::function throws, hence the test. The hook runs inside the remote
        // call, after both entries were made, so a hook that blocks also holds back the reply to
        // the poster.
        if (m_onPost)
            m_onPost(message);
        errorCode = 0;
    }

private:
    CallLog &m_log;
    CallLog &m_posts;
    const PostHook &m_onPost;
    std::string m_name;
};

// Answers every operation with success unless told otherwise; all settings are made before the
// session under test uses it.
class FakeExtApps : public POA_vlmExtAppsPhysicalLayer::ExtApps
{
public:
    explicit FakeExtApps(CallLog &log) : m_log(log) {}

    std::string rootSIOR;                      // answer of getSimControlRootSIOR
    std::atomic<std::uint64_t> currentTime{0}; // answer of getCurrentTime
    // Both kinds of timer draw from this one counter, so a one-shot timer and a periodic one never
    // share an id: the first request gets 77, the next 78, whatever their kinds.
    std::atomic<CORBA::ULong> nextTimerId{77}; // first simulation timer id handed out
    std::string sharedMemoryFile;              // answer of getSharedMemory; empty = unknown
    // Names for which subscribe answers false. The refused call is logged all the same.
    std::set<std::string> refusedSubscriptions;
    std::set<std::string> refusedProcessors;   // createCommandProcessor answers false
    std::atomic<bool> failTimers{false};       // timer requests end with a system exception
    // Each entry holds its own counted reference, released when the entry is replaced or the
    // servant goes. The map has no lock, so it must be filled before remote calls look into it.
    std::map<std::string, vlmExtAppsPhysicalLayer::MailBox_var> mailBoxes; // answers of getMailBoxSIOR

    void clearErrorCode() override { m_log.add("clearErrorCode"); }
    // The four property getters ignore which name is asked for and give one fixed value per type;
    // the name only goes into the log. The string is duplicated because the receiver of a CORBA
    // out string frees it.
    CORBA::Boolean getPropertyStringValue(const char *name, CORBA::String_out value, CORBA::ULong &code) override
    {
        m_log.add(std::string("getPropertyStringValue ") + name);
        value = CORBA::string_dup("text");
        code = 0;
        return true;
    }
    CORBA::Boolean getPropertyIntValue(const char *name, CORBA::Long &value, CORBA::ULong &code) override
    {
        m_log.add(std::string("getPropertyIntValue ") + name);
        value = 42;
        code = 0;
        return true;
    }
    CORBA::Boolean getPropertyBoolValue(const char *name, CORBA::Boolean &value, CORBA::ULong &code) override
    {
        m_log.add(std::string("getPropertyBoolValue ") + name);
        value = true;
        code = 0;
        return true;
    }
    CORBA::Boolean getPropertyDoubleValue(const char *name, CORBA::Double &value, CORBA::ULong &code) override
    {
        m_log.add(std::string("getPropertyDoubleValue ") + name);
        value = 2.5;
        code = 0;
        return true;
    }
    CORBA::Boolean getSharedMemory(const char *name, CORBA::String_out fileName, CORBA::ULong &code) override
    {
        m_log.add(std::string("getSharedMemory ") + name);
        code = 0;
        if (sharedMemoryFile.empty()) {
            // A CORBA out string must not be null even when the answer is false, so an allocated
            // empty string is returned.
            fileName = CORBA::string_dup("");
            return false;
        }
        fileName = CORBA::string_dup(sharedMemoryFile.c_str());
        return true;
    }
    // Shared body of the four collect operations below, not a remote operation itself. It logs how
    // long the list was on arrival, then overwrites it: a list of 5 sent to collectMailBoxes logs
    // "collectMailBoxes 5" and comes back as "first", "second".
    void collect(const char *what, vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &code)
    {
        m_log.add(std::string(what) + " " + std::to_string(entries.length()));
        // Cuts or extends the list to exactly two elements, so nothing the caller sent survives.
        // It has to come before the assignments, since an element beyond the length must not be
        // accessed.
        entries.length(2);
        entries[0] = CORBA::string_dup("first");
        entries[1] = CORBA::string_dup("second");
        code = 0;
    }
    void collectProperties(vlmExtAppsPhysicalLayer::StringList &e, CORBA::ULong &c) override { collect("collectProperties", e, c); }
    void collectSharedMemories(vlmExtAppsPhysicalLayer::StringList &e, CORBA::ULong &c) override { collect("collectSharedMemories", e, c); }
    void collectMailBoxes(vlmExtAppsPhysicalLayer::StringList &e, CORBA::ULong &c) override { collect("collectMailBoxes", e, c); }
    void collectNotifications(vlmExtAppsPhysicalLayer::StringList &e, CORBA::ULong &c) override { collect("collectNotifications", e, c); }
    // Only the mailbox name is logged. The text is dropped and no FakeMailBox receives it, so this
    // way of posting leaves no trace in the posts and does not run the hook.
    CORBA::Boolean postMessage(const char *mailBoxName, const char *, CORBA::ULong &code) override
    {
        m_log.add(std::string("postMessage ") + mailBoxName);
        code = 0;
        return true;
    }
    // An unknown name gives a nil reference together with the nonzero code 7. A known one is
    // duplicated, because the returned reference is released after the call while the map must
    // keep its own.
    vlmExtAppsPhysicalLayer::MailBox_ptr getMailBoxSIOR(const char *mailBoxName, CORBA::ULong &code) override
    {
        m_log.add(std::string("getMailBoxSIOR ") + mailBoxName);
        const auto found = mailBoxes.find(mailBoxName);
        code = found == mailBoxes.end() ? 7 : 0;
        return found == mailBoxes.end() ? vlmExtAppsPhysicalLayer::MailBox::_nil()
                                        : vlmExtAppsPhysicalLayer::MailBox::_duplicate(found->second);
    }
    // A refusal shows in the return value alone; the code stays 0 either way. The SIOR is logged
    // with the name, so a test can compare it with the one given to unsubscribe.
    CORBA::Boolean subscribe(const char *name, const char *sior, CORBA::ULong &code) override
    {
        m_log.add(std::string("subscribe ") + name + " " + sior);
        code = 0;
        return refusedSubscriptions.count(name) == 0;
    }
    CORBA::Boolean unsubscribe(const char *name, const char *sior, CORBA::ULong &code) override
    {
        m_log.add(std::string("unsubscribe ") + name + " " + sior);
        code = 0;
        return true;
    }
    CORBA::ULong requestOneShotTimer(CORBA::ULongLong delay, const char *sior, CORBA::ULong &code) override
    {
        // Checked before anything else, so a failed request uses up no id and leaves no log entry.
        if (failTimers)
            throw CORBA::NO_RESOURCES();
        // The atomic increment hands each of two simultaneous requests an id of its own. The id
        // closes the log entry, as in "requestOneShotTimer 500 <sior> -> 77", which lets a test
        // match it with a later "cancelTimer 77".
        const CORBA::ULong id = nextTimerId++;
        m_log.add("requestOneShotTimer " + std::to_string(delay) + " " + sior + " -> " + std::to_string(id));
        code = 0;
        return id;
    }
    CORBA::ULong requestPeriodicTimer(CORBA::ULongLong period, const char *sior, CORBA::ULong &code) override
    {
        if (failTimers)
            throw CORBA::NO_RESOURCES();
        const CORBA::ULong id = nextTimerId++;
        m_log.add("requestPeriodicTimer " + std::to_string(period) + " " + sior + " -> " + std::to_string(id));
        code = 0;
        return id;
    }
    // Accepts any id but 0xFFFFFFFF, including ids that were never handed out or were already
    // cancelled, since no list of running timers is kept.
    CORBA::Boolean cancelTimer(CORBA::ULong timerId, CORBA::ULong &code) override
    {
        m_log.add("cancelTimer " + std::to_string(timerId));
        code = 0;
        return timerId != 0xFFFFFFFFu;
    }
    CORBA::ULongLong getCurrentTime(CORBA::ULong &code) override
    {
        m_log.add("getCurrentTime");
        code = 0;
        return currentTime;
    }
    CORBA::Boolean createMailBox(const char *name, const char *sior, CORBA::ULong value, CORBA::ULong &code) override
    {
        // The entry puts the number before the SIOR, unlike the parameters: "createMailBox out 10
        // <sior>".
        m_log.add(std::string("createMailBox ") + name + " " + std::to_string(value) + " " + sior);
        code = 0;
        return true;
    }
    CORBA::Boolean destroyMailBox(const char *name, CORBA::ULong &code) override
    {
        m_log.add(std::string("destroyMailBox ") + name);
        code = 0;
        return true;
    }
    CORBA::Boolean createCommandProcessor(const char *name, const char *sior, CORBA::ULong &code) override
    {
        m_log.add(std::string("createCommandProcessor ") + name + " " + sior);
        code = 0;
        return refusedProcessors.count(name) == 0;
    }
    CORBA::Boolean addCommandToProcessor(const char *processor, const char *command, CORBA::ULong n1, CORBA::ULong n2,
                                         const char *t1, const char *t2, CORBA::ULong &code) override
    {
        // The fields are joined with single spaces and not quoted, so an empty t1 shows as two
        // spaces in a row and an empty t2 as a space at the end.
        m_log.add(std::string("addCommandToProcessor ") + processor + " " + command + " " + std::to_string(n1) + " " +
                  std::to_string(n2) + " " + t1 + " " + t2);
        code = 0;
        return true;
    }
    CORBA::Boolean destroyCommandProcessor(const char *name, CORBA::ULong &code) override
    {
        m_log.add(std::string("destroyCommandProcessor ") + name);
        code = 0;
        return true;
    }
    vlmExtAppsPhysicalLayer::SimRunState getSimRunState(CORBA::ULong &code) override
    {
        m_log.add("getSimRunState");
        code = 0;
        return vlmExtAppsPhysicalLayer::RUNSTATE_2;
    }
    char *getCurrentCaller(CORBA::ULong &code) override
    {
        m_log.add("getCurrentCaller");
        code = 0;
        return CORBA::string_dup("caller");
    }
    char *getSimControlRootSIOR(CORBA::ULong &code) override
    {
        m_log.add("getSimControlRootSIOR");
        code = 0;
        return CORBA::string_dup(rootSIOR.c_str());
    }

private:
    CallLog &m_log;
};

// Stands in for the simulation's control object. It keeps the client that registers, so that a
// test can call the checkpoint and restore operations on it directly, and logs the calls a session
// makes about itself; the remaining operations are fixed answers.
class FakeControlServer : public POA_VelmoraSimControl::Server
{
public:
    explicit FakeControlServer(CallLog &log) : m_log(log) {}

    // Returned only after the client was stored and logged, so with false a test can still get at
    // the refused client.
    bool registerResult = true;
    std::string simulationSIOR;          // answer of getSimulationSIOR
    bool failSimulationSIOR = false;     // getSimulationSIOR throws instead
    std::mutex lock;                     // guards client
    VelmoraSimControl::Client_var client; // the last client registered

    // Gives out a counted reference of the caller's own, which the caller has to release. It is
    // nil as long as no client has registered.
    VelmoraSimControl::Client_ptr registeredClient()
    {
        std::lock_guard<std::mutex> guard(lock);
        return VelmoraSimControl::Client::_duplicate(client);
    }

    CORBA::Boolean registerClient(VelmoraSimControl::Client_ptr c, const char *className, const char *text1,
                                  const char *text2, CORBA::Long &clientId) override
    {
        m_log.add(std::string("registerClient ") + className + " [" + text1 + "] [" + text2 + "]");
        {
            // The lock is held only for the swap. The reference passed in belongs to the call and
            // ends with it, so a duplicate is kept; assigning it releases the client registered
            // before.
            std::lock_guard<std::mutex> guard(lock);
            client = VelmoraSimControl::Client::_duplicate(c);
        }
        // Every client gets the same id, so the entries of later calls read "unregisterClient 31"
        // or "signalClientReady 31" whichever client made them.
        clientId = 31;
        return registerResult;
    }
    void unregisterClient(CORBA::Long clientId) override { m_log.add("unregisterClient " + std::to_string(clientId)); }
    void setDisableCheckpointing(CORBA::Long clientId, const char *reason) override
    {
        m_log.add("setDisableCheckpointing " + std::to_string(clientId) + " [" + reason + "]");
    }
    void signalClientReady(CORBA::Long clientId) override { m_log.add("signalClientReady " + std::to_string(clientId)); }
    char *getSimulationSIOR() override
    {
        m_log.add("getSimulationSIOR");
        // Thrown after the entry was made, so failed attempts count in the log too.
        if (failSimulationSIOR)
            throw CORBA::TRANSIENT();
        return CORBA::string_dup(simulationSIOR.c_str());
    }

    // From here on the operations are not logged and change nothing; they exist because the
    // generated skeleton declares them pure virtual.
    char *getSessionName() override { return CORBA::string_dup("fake"); }
    void requestTerminateSession() override {}
    void requestTerminateSessionByClient(CORBA::Long) override {}
    // A list passed as a CORBA out parameter must be allocated by the servant even when it is
    // empty; the receiver takes ownership. The token entries below follow the same rule.
    void getClientClassNames(VelmoraSimControl::StringList_out names) override { names = new VelmoraSimControl::StringList; }
    void requestStartSimulation() override {}
    void requestKillSimulation() override {}
    CORBA::Boolean isRestorePossible() override { return false; }
    CORBA::Boolean isCheckpointingEnabled() override { return true; }
    char *getCheckpointingDisabledReason() override { return CORBA::string_dup(""); }
    void triggerCreateCheckpoint(const char *) override {}
    void triggerRestoreCheckpoint(const char *) override {}
    char *removeCheckpoint(const char *) override { return CORBA::string_dup(""); }
    char *renameCheckpoint(const char *, const char *) override { return CORBA::string_dup(""); }
    CORBA::Boolean getCheckpointInfo(const char *, VelmoraSimControl::CheckpointInfo &) override { return false; }
    void collectCheckpoints(const char *, VelmoraSimControl::CheckpointInfoList &) override {}
    CORBA::Boolean hasSimulation() override { return true; }
    CORBA::Boolean getSimulationToken(VelmoraSimControl::TokenEntryList_out entries) override
    {
        entries = new VelmoraSimControl::TokenEntryList;
        return false;
    }
    char *getSimulationTokenFilePath() override { return CORBA::string_dup(""); }
    CORBA::Long getSimulationPid() override { return 0; }
    void setSimulationImage(const char *) override {}
    char *getSimulationImage() override { return CORBA::string_dup(""); }
    void setSimulationArguments(const char *) override {}
    char *getSimulationArguments() override { return CORBA::string_dup(""); }
    void setSimulationWorkdir(const char *) override {}
    char *getSimulationWorkdir() override { return CORBA::string_dup(""); }
    void setEnvironment(const char *, const char *) override {}
    void unsetEnvironment(const char *) override {}

private:
    CallLog &m_log;
};

// Resolves one name. The lookup is logged before it may fail, and a name other than "vlmExtApps"
// gets an empty string with code 0, not an error.
class FakeNameService : public POA_HVNameServicePhysicalLayer::NameService
{
public:
    explicit FakeNameService(CallLog &log) : m_log(log) {}

    std::string extAppsSIOR; // answer for "vlmExtApps"
    bool fail = false;       // getSIOR throws instead

    void clearErrorCode() override {}
    char *getSIOR(const char *name, CORBA::Long &code) override
    {
        m_log.add(std::string("getSIOR ") + name);
        if (fail)
            throw CORBA::COMM_FAILURE();
        code = 0;
        return CORBA::string_dup(std::string(name) == "vlmExtApps" ? extAppsSIOR.c_str() : "");
    }
    CORBA::ULong collectObjects(const char *, HVNameServicePhysicalLayer::StringList &, CORBA::Long &code) override
    {
        code = 0;
        return 0;
    }

private:
    CallLog &m_log;
};

// A name table that the test fills through set and remove and that remote callers read. It writes
// to no call log; only the availability queries are counted.
class FakeRegistry : public POA_Velmora::ServiceRegistry
{
public:
    // Affects isAvailable alone. With it set, lookup still returns nil for a name that was not
    // entered, which gives a test a service that is announced but cannot be reached.
    std::atomic<bool> claimAll{false}; // isAvailable answers yes for every name
    std::atomic<int> availabilityAsked{0}; // isAvailable calls so far

    // Stores a duplicate, so the caller keeps and releases its own reference. An entry already
    // under that name is replaced and its reference released.
    void set(const std::string &name, CORBA::Object_ptr object)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_services[name] = CORBA::Object::_duplicate(object);
    }
    void remove(const std::string &name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_services.erase(name);
    }
    CORBA::Boolean isAvailable(const char *name) override
    {
        // Counts every query, also those answered with no. Being atomic, it can be read by a test
        // without the lock.
        ++availabilityAsked;
        std::lock_guard<std::mutex> guard(m_lock);
        return claimAll || m_services.count(name) != 0;
    }
    CORBA::Object_ptr lookup(const char *name) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_services.find(name);
        // Duplicated while the lock is still held, so a remove on another thread cannot release
        // the reference before the caller has its own.
        return found == m_services.end() ? CORBA::Object::_nil() : CORBA::Object::_duplicate(found->second);
    }
    // Remote additions land in the same table as those of the test and can replace them.
    void add(CORBA::Object_ptr object, const char *name) override { set(name, object); }
    void collectKeys(Velmora::StringList_out keys) override { keys = new Velmora::StringList; }

private:
    std::mutex m_lock; // guards m_services
    std::map<std::string, CORBA::Object_var> m_services;
};

// Registry with "SimControl" and "HVNameService", an ExtApps whose root SIOR is that registry,
// and a name service that names the ExtApps. Every servant is withdrawn at the end.
class FakeSimulation
{
public:
    FakeSimulation()
    {
        // Has to come first: activating servants and making references both need the running
        // middleware.
        nVelmora::startMiddleware();
        extApps = activate(new FakeExtApps(log));
        control = activate(new FakeControlServer(log));
        nameService = activate(new FakeNameService(log));
        registry = activate(new FakeRegistry);
        // _this() returns a new reference each time. The _var releases it at the end of the
        // constructor, while the registry keeps its duplicate.
        CORBA::Object_var controlReference = control->_this();
        CORBA::Object_var nameServiceReference = nameService->_this();
        registry->set("SimControl", controlReference);
        registry->set("HVNameService", nameServiceReference);
        // The SIORs can be taken only now that the servants are active. They close the chain a
        // session follows: the name service gives the ExtApps, whose root SIOR leads to the
        // registry, which in turn gives "SimControl" and "HVNameService".
        extApps->rootSIOR = registrySIOR();
        // The control server names the same registry, so a session that connects anew through
        // getSimulationSIOR ends up at these same fakes.
        control->simulationSIOR = registrySIOR();
        nameService->extAppsSIOR = extAppsSIOR();
    }
    ~FakeSimulation()
    {
        // Goes backwards through the activation order. This runs before the members are destroyed,
        // so the logs and the hook that the servants refer to still exist; _remove_ref gives up
        // the reference held since new.
        for (auto it = m_servants.rbegin(); it != m_servants.rend(); ++it) {
            nVelmora::deactivateServant(*it);
            (*it)->_remove_ref();
        }
    }
    // A copy would withdraw and release the same servants a second time, and they would still
    // write to the logs of the first object.
    FakeSimulation(const FakeSimulation &) = delete;
    FakeSimulation &operator=(const FakeSimulation &) = delete;

    // Takes over a servant made with new and hands back the same pointer with its full type. The
    // pointer is good until the destructor runs; callers must not delete it.
    template <typename Servant>
    Servant *activate(Servant *servant)
    {
        nVelmora::activateServant(servant);
        m_servants.push_back(servant);
        return servant;
    }
    // A template because _this() is generated for each skeleton class and is not part of
    // ServantBase.
    template <typename Servant>
    static std::string siorOf(Servant *servant)
    {
        CORBA::Object_var reference = servant->_this();
        return nVelmora::objectToString(reference);
    }

    std::string extAppsSIOR() { return siorOf(extApps); }
    std::string registrySIOR() { return siorOf(registry); }

    // A mailbox that getMailBoxSIOR names from now on.
    void addMailBox(const std::string &name)
    {
        // Adding a name again redirects getMailBoxSIOR to the new mailbox, while the earlier one
        // stays active until the end and still serves references already given out.
        FakeMailBox *mailBox = activate(new FakeMailBox(log, posts, onPost, name));
        extApps->mailBoxes[name] = mailBox->_this();
    }

    // The checkpoint/restore handler that the session under test registered.
    VelmoraSimControl::Client_ptr client() { return control->registeredClient(); }

    // Shared by all the fakes except the registry, so it shows the order of calls across the
    // different objects.
    CallLog log;
    CallLog posts; // what the mailboxes received, "name raw"
    // The mailboxes refer to this very object, so assigning it reaches those already added. It has
    // no lock, so it must not be changed while posts may arrive.
    PostHook onPost;
    // This and the three pointers below do not own their servants; the list of activated servants
    // does, and they dangle once the destructor has run.
    FakeExtApps *extApps;
    FakeControlServer *control;
    FakeNameService *nameService;
    FakeRegistry *registry;

private:
    std::vector<PortableServer::ServantBase *> m_servants; // activated here, in order
};

} // namespace session_test
