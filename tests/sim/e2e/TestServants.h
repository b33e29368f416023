// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Servants of the interfaces that the simulation calls, as a test client serves them: each
// records what it was called with, so that the test can wait for the calls and check them.

#include "HVNameServicePhysicalLayer.hh"
#include "VelmoraSimControl.hh"
#include "vlmExtAppsCallBackPhysicalLayer.hh"
#include "vlmExtAppsCommandProcessorPhysicalLayer.hh"
#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"
#include "vlmExtAppsPhysicalLayer.hh"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;

// What a servant was called with, one text per call, in order of arrival. Broker threads add.
class CallLog
{
public:
    void add(const std::string &call);
    std::vector<std::string> calls() const;
    // True once at least `count` calls arrived, waiting at most `limit`.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 10s) const;

private:
    mutable std::mutex m_mutex;             // guards m_calls
    mutable std::condition_variable m_grew; // signalled for every call
    std::vector<std::string> m_calls;
};

// Activates a servant in this process and withdraws it again at the end.
template <typename Servant>
class Active
{
public:
    template <typename... Args>
    explicit Active(Args &&...args) : m_servant(new Servant(std::forward<Args>(args)...))
    {
        activate();
    }
    ~Active() { withdraw(); }
    Active(const Active &) = delete;
    Active &operator=(const Active &) = delete;

    Servant &operator*() const { return *m_servant; }
    Servant *operator->() const { return m_servant; }
    std::string sior() const { return m_sior; }
    // Makes the object unreachable, as if its client had gone away; later calls get
    // OBJECT_NOT_EXIST.
    void withdraw();

private:
    void activate();

    Servant *m_servant;
    std::string m_sior;
    bool m_active = false;
};

// Records every raw message as received.
class RecordingHandler : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    // Broker threads.
    void clearErrorCode() override {}
    void handleRawMessage(const char *message, CORBA::Long &errorCode) override;

    CallLog log;
};

// Hangs in every call until released (at most 5 s), as a client that stopped answering.
class HangingHandler : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    ~HangingHandler() override;
    // Broker threads.
    void clearErrorCode() override {}
    void handleRawMessage(const char *message, CORBA::Long &errorCode) override;
    void release();

    CallLog log;

private:
    std::mutex m_mutex;           // guards m_released
    std::condition_variable m_cv; // signalled on release
    bool m_released = false;
};

// Fails every call as an unreachable object does until it answers again; then records as
// RecordingHandler does. Each failing call first takes `failAfterMs`, as a connection attempt
// that fails late.
class FlakyHandler : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    // Broker threads.
    void clearErrorCode() override {}
    void handleRawMessage(const char *message, CORBA::Long &errorCode) override;

    CallLog log;
    std::atomic<bool> answering{false};
    std::atomic<int> failAfterMs{0};
    std::atomic<int> failedCalls{0};
};

// Records every execute; while `unreachable`, fails as an object that cannot be reached.
class RecordingCallBack : public POA_vlmExtAppsCallBackPhysicalLayer::CallBack
{
public:
    // Broker threads.
    void clearErrorCode() override {}
    void execute(CORBA::Long &errorCode) override;

    CallLog log;
    std::atomic<bool> unreachable{false};
};

// Answers "done:" and the arguments joined by blanks, and appends "extra" to the list.
class EchoProcessor : public POA_vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor
{
public:
    // Broker threads.
    void clearErrorCode() override {}
    char *doProcess(vlmExtAppsCommandProcessorPhysicalLayer::StringList &arguments, CORBA::Long &errorCode) override;
};

// A checkpoint/restore client: records each notification as "name arg..." and answers the two
// readiness questions with `readyAtOnce`. When `onNotReady` is set, it runs (on a thread of its
// own) after a false answer. While `unreachable`, every notification fails as an object that
// cannot be reached.
class RecordingClient : public POA_VelmoraSimControl::Client
{
public:
    // Broker threads.
    void handleTerminateSession() override;
    void handleBeginOfStart(CORBA::Boolean startFlag) override;
    void handleSimulationStartAborted(const char *reason) override;
    void handleSimulationStarted() override;
    void handleSimulationTerminated() override;
    CORBA::Boolean handleBeginOfCheckpointing(const char *checkpointText1, const char *checkpointText2,
                                              CORBA::Long checkpointNumber) override;
    CORBA::Boolean handleEndOfCheckpointing() override;
    CORBA::Boolean handleCheckpointingFailed(const char *reason) override;
    CORBA::Boolean handleEndOfRestore(const char *checkpointText1, const char *checkpointText2,
                                      CORBA::Long checkpointNumber, const char *restoreText) override;
    void handleRestoreFailed(const char *reason) override;
    void handleCheckpointingEnabledChanged(CORBA::Boolean enabled) override;

    CallLog log;
    bool readyAtOnce = true;
    std::function<void()> onNotReady;
    std::atomic<bool> unreachable{false};

private:
    void record(const std::string &call);
    CORBA::Boolean readiness();
};

// The simulation as a client sees it: found through the token directory's simulation list.
struct SimConnection
{
    std::string registrySIOR;
    vlmExtAppsPhysicalLayer::ExtApps_var extApps;
    VelmoraSimControl::Server_var server;
};

// Finds the one simulation of the token directory, waiting at most `limit`; throws when that
// fails.
SimConnection connectToSimulation(std::chrono::milliseconds limit = 10s);
// The port message {u32 4, u32 value} in raw form.
std::string portMessage(unsigned int value);
// The text form of the entries of a raw message, as the simulation traces them.
std::string entriesOf(const std::string &raw);

} // namespace simtest

#include "TestServants.inl"
