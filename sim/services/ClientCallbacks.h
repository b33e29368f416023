// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/services/ClientCall.h"
#include "sim/services/ErrorCodes.h"
#include "sim/services/GoneAfterGrace.h"
#include "sim/services/SerialExecutor.h"

#include "vlmExtAppsCallBackPhysicalLayer.hh"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nBoardSim {

class CurrentCaller;
class Scheduler;
class SimClock;
class Trace;

// The clients' subscriptions and timers. Both end in a call of execute on a client's CallBack,
// made one at a time on a thread of their own. A callback whose calls have failed as gone for the
// client grace period is dropped. Any thread.
class ClientCallbacks
{
public:
    ClientCallbacks(Trace &trace, CurrentCaller &caller, Scheduler &scheduler, SimClock &clock,
                    std::uint32_t callTimeoutMs, std::uint32_t clientGraceMs, std::vector<std::string> notifications,
                    std::function<std::uint32_t()> nextTimerId);
    // Cancels the timers and waits for a running callback.
    ~ClientCallbacks();
    ClientCallbacks(const ClientCallbacks &) = delete;
    ClientCallbacks &operator=(const ClientCallbacks &) = delete;

    const std::vector<std::string> &notifications() const { return m_notifications; }
    ErrorCode subscribe(const std::string &notification, const std::string &callBackSIOR);
    ErrorCode unsubscribe(const std::string &notification, const std::string &callBackSIOR);
    // The event happened: every subscriber's callback is executed.
    void fire(const std::string &notification);

    // A timer in simulation time; returns its id, or 0 with `error` set.
    std::uint32_t requestTimer(std::uint64_t delayOrPeriod, bool periodic, const std::string &callBackSIOR,
                               ErrorCode &error);
    bool cancelTimer(std::uint32_t id);
    void closeAll();

private:
    using CallBackVar = vlmExtAppsCallBackPhysicalLayer::CallBack_var;

    struct Timer
    {
        std::uint64_t schedulerId;
        bool periodic;
        CallBackVar callBack;
        bool queued = false; // a firing waits on the callback thread; later firings are skipped
    };

    void timerFired(std::uint32_t id); // scheduler thread
    // Runs on the callback thread; `drop` removes the callback once its client counts as gone.
    // `key` tells this callback from every other one.
    void execute(CallBackVar callBack, const std::string &what, const std::string &key,
                 const std::function<void()> &drop);

    Trace &m_trace;
    CurrentCaller &m_caller;
    Scheduler &m_scheduler;
    SimClock &m_clock;
    const std::uint32_t m_callTimeoutMs;
    const std::vector<std::string> m_notifications;
    const std::function<std::uint32_t()> m_nextTimerId;

    mutable std::mutex m_mutex; // guards m_subscriptions, m_timers, m_closed, m_goneAfterGrace
    // (notification, callback SIOR) -> callback
    std::map<std::pair<std::string, std::string>, CallBackVar> m_subscriptions;
    std::map<std::uint32_t, Timer> m_timers;
    bool m_closed = false;
    GoneAfterGrace<std::string> m_goneAfterGrace; // by the key given to execute
    SerialExecutor m_executor; // the callback thread
};

} // namespace nBoardSim
