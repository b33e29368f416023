// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extapps/MailBoxClient.h"
#include "support/Mutex.h"
#include "support/Semaphore.h"

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nVelmora {
class MemoryMappedFile;
}

namespace vlmExtAppsTransportLayer {
class ExtApps;
}

namespace vlmExtApps {

class CallBack;
class CheckpointRestoreClient;
class CRHandler;
class KeptPosts;
class Message;
class ParticipantLink;
class PollingCallBackDecorator;
class PollingRemoteCommandProcessorDecorator;
class RemoteCommandProcessor;
class RemoteMessageHandler;

enum CallBackMode
{
    DIRECT_CALLBACKS = 0, // the simulation's callback calls run on the broker's threads
    POLLED_CALLBACKS = 1  // they are handed to the thread that calls processCallBack
};

// An application's session with one running simulation. It remembers everything it set up in the
// simulation so that all of it can be withdrawn before a checkpoint, restore or restart and set up
// again afterwards; its checkpoint/restore handler drives that on the broker's threads.
//
// Any thread may call any operation. No operation throws: failures show in the result, and the
// error code of the last remote call stays readable through getErrorCode. The session's one
// recursive mutex is held across every remote call an operation makes, so a slow simulation
// holds up the other callers of the session for that time.
//
// The session refers to, but never deletes, the handlers, callbacks, processors and
// checkpoint/restore clients given to it. Callbacks and processors handed over for polling are
// owned by their polling decorators from their first successful registration on (a failed one
// leaves them the application's), and the session deletes the decorators when it is destroyed,
// as it deletes the mailbox handles that openMailBox returned. Destroying the session withdraws nothing
// from the simulation.
class ExtAppsClient
{
public:
    ExtAppsClient(const std::string &extAppsSIOR, const std::string &clientClassName,
                  const std::string &clientText);
    ~ExtAppsClient();
    ExtAppsClient(const ExtAppsClient &) = delete;
    ExtAppsClient &operator=(const ExtAppsClient &) = delete;

    // Refused while suspended or already started; only a successful start sets the mode.
    bool start(CallBackMode mode);
    bool stop();
    CallBackMode getCallBackMode() const { return m_callBackMode; }

    // True while suspended; otherwise probes the simulation.
    bool isAlive();
    // Whether the simulation's control service still lists this session's client class among its
    // registered clients (one remote call): a simulation that counted the client as gone during a
    // network outage has unregistered it and sends it no checkpoint, restore or restart
    // notification any more. Empty without control service or when the call failed.
    std::optional<bool> isClientClassRegistered();

    bool getPropertyStringValue(const std::string &name, std::string &value);
    bool getPropertyIntValue(const std::string &name, int &value);
    bool getPropertyBoolValue(const std::string &name, bool &value);
    bool getPropertyDoubleValue(const std::string &name, double &value);

    bool postMessage(const std::string &mailBoxName, const Message &message);
    std::uint64_t getCurrentTime();
    // 4 while suspended, 0 while not started or without connection.
    std::int32_t getSimRunState();
    std::string getCurrentCaller();
    std::string getSimControlRootSIOR();

    std::int32_t getErrorCode();
    void clearErrorCode();

    // Each empties the list, then fills it from the simulation; returns the list's length.
    std::uint32_t collectProperties(std::vector<std::string> &list);
    std::uint32_t collectSharedMemories(std::vector<std::string> &list);
    std::uint32_t collectMailBoxes(std::vector<std::string> &list);
    std::uint32_t collectNotifications(std::vector<std::string> &list);

    // Subscription id from 1 upwards, never reused; 0 on failure.
    std::uint32_t subscribe(const std::string &subscriptionName, CallBack *callBack);
    bool unsubscribe(const std::string &subscriptionName, std::uint32_t id);

    // Local timer id from 1 upwards, never reused; -1 on failure. Times in simulation time. A
    // one-shot timer that has fired is forgotten: cancelling it fails.
    std::int32_t requestOneShotTimer(std::uint64_t delay, CallBack *callBack);
    std::int32_t requestPeriodicTimer(std::uint64_t period, CallBack *callBack);
    bool cancelTimer(std::int32_t id);

    bool createMailBox(const std::string &name, RemoteMessageHandler *handler, std::uint32_t creationValue);
    bool destroyMailBox(const std::string &name);
    // The handle stays valid while the session lives and is deleted with it; null when the
    // simulation has no such mailbox.
    MailBoxClient *openMailBox(const std::string &name);

    // Posts kept while suspended (MailBoxClient::postOrKeep). limit bounds how many posts the
    // session keeps at a time; 0, the default, turns keeping off. Kept posts are delivered at the
    // end of reestablish(), on the reconnected handles, oldest first; a postOrKeep made meanwhile
    // joins the queue behind them. Nothing kept is ever dropped silently: one "WARNING:" line on
    // standard error per suspension tells how many posts the bound refused, and one tells of kept
    // posts that could not be delivered (a handle that did not reconnect, a simulation that does
    // not answer, a failed reconnection, the session's end). Any thread; never waits for the
    // session's lock.
    void setKeptPostLimit(std::size_t limit);
    // Posts kept and not yet delivered.
    std::size_t getKeptPostCount();
    // The handles of which a kept post was given up undelivered (with one of the warnings above)
    // since the last call: what they carried may be missing in the simulation. Any thread.
    std::vector<MailBoxClient *> takeUndeliveredMailBoxes();

    bool createCommandProcessor(const std::string &name, RemoteCommandProcessor *processor);
    bool addCommandToProcessor(const std::string &processorName, const std::string &commandName,
                               std::uint32_t commandNumber1, std::uint32_t commandNumber2,
                               const std::string &commandText1, const std::string &commandText2);
    bool destroyCommandProcessor(const std::string &name);

    // The mapped view of the simulation's shared memory, or null; valid until the next
    // checkpoint, restore or restart.
    void *getSharedMemoryAddress(const std::string &name);
    std::int32_t getSharedMemorySize(const std::string &name);

    // The polling thread's side of the hand-over: runs one deferred callback or command
    // processor call. timeout in ms, negative = no limit. False when nothing arrived in time or
    // the session cannot poll (suspended, not started, or, for callbacks, not in polled mode).
    // Neither the wait nor the call holds the session's lock: the application's call may use the
    // session, and a waiting polling thread holds up no other caller.
    // An exception of the application's call does not come back here: it is reported on the
    // simulation's side, whose waiting call ends with a system exception, as in direct mode.
    bool processCallBack(std::int32_t timeout);
    bool processCommand(std::int32_t timeout);

    // Makes a participant constructed with this session take part, once it is fully built.
    // Refused while suspended, and for one already taking part, withdrawn, or of another session.
    bool addCheckpointRestoreClient(CheckpointRestoreClient *client);
    bool removeCheckpointRestoreClient(CheckpointRestoreClient *client);
    void clientReady(CheckpointRestoreClient *client);

    // Withdraws everything from the simulation and drops the connection. Runs on a broker thread.
    void suspend();
    // Connects to the simulation whose service registry the SIOR names; only while suspended,
    // and clears the suspended flag whatever the outcome. First waits (up to 100 s, without the
    // session's lock, still suspended) for the simulation's name service. Runs on a broker thread.
    bool reconnect(const std::string &simulationSIOR);
    // Sets up again everything recorded, except what was set up on the new connection already
    // (an application call between reconnect and reestablish), then delivers the kept posts.
    // Runs on a broker thread.
    void reestablish();

private:
    friend class CRHandler;
    friend class CheckpointRestoreClient;
    friend class MailBoxClient;
    friend class PollingCallBackDecorator;
    friend class PollingRemoteCommandProcessorDecorator;

    struct SubscriptionRecord
    {
        std::string subscriptionName;
        CallBack *callBack; // the decorator in polled mode
        std::uint32_t connection; // m_connection when last set up in the simulation
    };

    struct TimerRecord
    {
        std::int32_t localId;
        std::uint32_t simulationTimerId;
        bool periodic;
        std::uint64_t timeValue; // absolute due time of a one-shot timer, period of a periodic one
        CallBack *callBack;
        std::uint32_t connection; // as in SubscriptionRecord
    };

    struct CreatedMailBoxRecord
    {
        std::string name;
        RemoteMessageHandler *handler;
        std::uint32_t creationValue;
        std::uint32_t connection; // as in SubscriptionRecord
    };

    struct CommandRecord
    {
        std::string commandName;
        std::uint32_t commandNumber1;
        std::uint32_t commandNumber2;
        std::string commandText1;
        std::string commandText2;
    };

    struct CommandProcessorRecord
    {
        bool created = false;
        std::string name;
        RemoteCommandProcessor *processor = nullptr; // the decorator when decorated
        bool decorated = false;
        std::vector<CommandRecord> commands; // in order of adding
    };

    // The guards of the operation table; each expects m_mutex held.
    bool usable() const;           // not suspended, started, connected
    bool usableUnstarted() const;  // not suspended, connected

    CallBack *callBackToRegister(CallBack *callBack, bool &fresh);
    void dropFreshDecorator(CallBack *callBack, bool fresh);
    std::int32_t requestTimer(bool periodic, std::uint64_t value, CallBack *callBack);
    // Drops the records of one-shot timers due before `now` (simulation time): they have fired,
    // and neither a suspension nor a re-establishment has anything to do with them.
    void forgetFiredTimers(std::uint64_t now);
    bool createProcessorInSimulation(CommandProcessorRecord &record);
    void destroyProcessorInSimulation(CommandProcessorRecord &record);
    nVelmora::MemoryMappedFile *sharedMemory(const std::string &name);

    // Broker side of the hand-over: blocks until the polling thread has run the call, then gives
    // the wrapped object's error code as the polling thread read it. An exception of the
    // application's call is thrown again here, on the broker thread, as is one for a session that
    // is being destroyed.
    std::int32_t handOverCallBack(CallBack *wrapped);
    std::string handOverCommand(RemoteCommandProcessor *wrapped, std::vector<std::string> &arguments,
                                std::int32_t &errorCode);
    // Answers a broker thread that is waiting in a hand-over and lets no new one begin.
    void releaseHandOvers();

    // reconnect, and with reestablishToo reestablish in the same hold of the session lock, as
    // the checkpoint/restore handler needs it.
    bool leaveSuspension(const std::string &simulationSIOR, bool reestablishToo);
    void reconnectAndReestablish(const std::string &simulationSIOR);
    // reconnect's work once the suspension is cleared: the new transport, or a report and false.
    bool connectToSimulation(const std::string &simulationSIOR);

    // MailBoxClient::postOrKeep of a handle of this session; the posting thread.
    PostOutcome postOrKeep(MailBoxClient &mailBox, const std::string &raw);
    // Sends the kept posts on the reconnected handles; expects m_mutex held.
    void deliverKeptPosts();
    // Gives up the kept posts, with a warning that says why.
    void abandonKeptPosts(const char *why);
    void reportRefusedPosts();

    // Calls `call` for each checkpoint/restore client in the set's order, without any lock held
    // during the call. A client removed during the walk is not called any more.
    void forEachCheckpointRestoreClient(const std::function<void(CheckpointRestoreClient &)> &call);
    // Every client constructed with this session, participating or not, so that the session can
    // cut each one's link when it goes.
    void attachCheckpointRestoreClient(CheckpointRestoreClient *client, const std::shared_ptr<ParticipantLink> &link);
    // Takes the client out of the set even while suspended, forgets it, and waits for a call on
    // it that is under way on another thread; used when the client is destroyed.
    void withdrawCheckpointRestoreClient(CheckpointRestoreClient *client);
    // Returns once no other thread is inside a call on the client. The caller must not hold
    // m_mutex: the running call may need it (a checkpoint() that calls clientReady()).
    void waitForCallsOn(CheckpointRestoreClient *client);

    std::unique_ptr<vlmExtAppsTransportLayer::ExtApps> m_transport; // null without connection and while suspended
    std::map<std::string, std::unique_ptr<nVelmora::MemoryMappedFile>> m_sharedMemories;
    bool m_started = false;
    CallBackMode m_callBackMode = DIRECT_CALLBACKS;

    std::unique_ptr<Semaphore> m_callBackDone;
    std::unique_ptr<Semaphore> m_callBackRequest;
    CallBack *m_pendingCallBack = nullptr;   // set by the broker thread that holds m_callBackHandOverLock
    std::exception_ptr m_callBackFailure;    // what the deferred callback threw, for that broker thread
    std::int32_t m_callBackErrorCode = 0;    // the deferred callback's error code after its run
    std::unique_ptr<Semaphore> m_commandDone;
    std::unique_ptr<Semaphore> m_commandRequest;
    RemoteCommandProcessor *m_pendingCommandProcessor = nullptr; // as m_pendingCallBack
    std::vector<std::string> *m_pendingCommandArguments = nullptr;
    std::string m_commandResult;
    std::exception_ptr m_commandFailure;     // what the deferred processor call threw
    std::int32_t m_commandErrorCode = 0;     // the deferred processor's error code after its run
    Mutex m_callBackHandOverLock; // held by a broker thread for a whole deferred callback: one at a time
    Mutex m_commandHandOverLock;  // held by a broker thread for a whole deferred command: one at a time
    std::atomic<bool> m_closing{false}; // set by the destructor: no new hand-over starts

    std::uint32_t m_nextSubscriptionId = 1;
    std::map<std::uint32_t, SubscriptionRecord> m_subscriptions;
    std::int32_t m_nextTimerId = 1;
    std::map<std::int32_t, TimerRecord> m_timers;
    std::vector<MailBoxClient *> m_openedMailBoxes; // deleted with the session
    std::map<std::string, CreatedMailBoxRecord> m_createdMailBoxes;
    std::map<std::string, std::unique_ptr<CommandProcessorRecord>> m_commandProcessors;
    // One decorator per wrapped object, from its first successful registration on for the
    // session's life, so that a repeated registration reuses it and none is left behind.
    std::map<CallBack *, std::unique_ptr<PollingCallBackDecorator>> m_callBackDecorators;
    std::map<RemoteCommandProcessor *, std::unique_ptr<PollingRemoteCommandProcessorDecorator>> m_processorDecorators;

    std::unique_ptr<KeptPosts> m_keptPosts; // has a lock of its own

    std::set<CheckpointRestoreClient *> m_checkpointRestoreClients;
    // Constructed with this session, not yet destroyed, with the link each one calls the session through.
    std::map<CheckpointRestoreClient *, std::shared_ptr<ParticipantLink>> m_attachedClients;
    CRHandler *m_crHandler = nullptr; // owned through the broker's reference count; null without control service
    bool m_suspended = false;
    // Counts the connections reconnect made. reestablish sets up only records of an earlier
    // connection: one made on the new connection before reestablish runs is there already.
    std::uint32_t m_connection = 0;

    mutable Mutex m_mutex; // guards every field above except the hand-over ones and m_closing

    // The clients a walk is calling right now, with the walking thread. A leaf lock: nothing else
    // is taken while it is held, so it may be taken with m_mutex held.
    std::mutex m_callStateLock;
    std::condition_variable m_callEnded; // a client's call has ended
    std::multimap<CheckpointRestoreClient *, std::thread::id> m_clientsInCall;
};

} // namespace vlmExtApps
