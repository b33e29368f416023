// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/ClientCallbacks.h"

#include "sim/board/Scheduler.h"
#include "sim/board/SimClock.h"
#include "sim/console/Trace.h"
#include "sim/services/CurrentCaller.h"

#include <algorithm>
#include <limits>

namespace nBoardSim {

using vlmExtAppsCallBackPhysicalLayer::CallBack;

namespace {

// The grace-period key of a subscription. fire hands it to execute and unsubscribe uses it to
// clear the record, so both must build it here. The space in it keeps it apart from a timer's key,
// which has none.
std::string subscriptionKey(const std::string &notification, const std::string &callBackSIOR)
{
    return notification + " " + callBackSIOR;
}

// Serves as trace text and as grace-period key alike: id 7 gives "timer:7".
std::string timerText(std::uint32_t id)
{
    return "timer:" + std::to_string(id);
}

} // namespace

// `nextTimerId` is called with m_mutex held, so it must not call back into this object. It must
// not give 0 either, since requestTimer returns 0 for failure.
ClientCallbacks::ClientCallbacks(Trace &trace, CurrentCaller &caller, Scheduler &scheduler, SimClock &clock,
                                 std::uint32_t callTimeoutMs, std::uint32_t clientGraceMs,
                                 std::vector<std::string> notifications, std::function<std::uint32_t()> nextTimerId)
    : m_trace(trace), m_caller(caller), m_scheduler(scheduler), m_clock(clock), m_callTimeoutMs(callTimeoutMs),
      m_notifications(std::move(notifications)), m_nextTimerId(std::move(nextTimerId)),
      m_goneAfterGrace(std::chrono::milliseconds(clientGraceMs))
{
}

// Scheduler actions and queued jobs capture `this`, so they have to be stopped before the members
// go.
ClientCallbacks::~ClientCallbacks()
{
    closeAll();
}

ErrorCode ClientCallbacks::subscribe(const std::string &notification, const std::string &callBackSIOR)
{
    // The list is const after construction and needs no lock.
    if (std::find(m_notifications.begin(), m_notifications.end(), notification) == m_notifications.end())
        return ERR_UNKNOWN_NAME;
    CallBackVar callBack = narrowClient<CallBack>(callBackSIOR, m_callTimeoutMs);
    if (CORBA::is_nil(callBack.in()))
        return ERR_BAD_REFERENCE;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked at under the same lock as the insertion, so nothing can be added once closeAll has
    // emptied the maps.
    if (m_closed)
        return ERR_NOT_ALLOWED;
    if (!m_subscriptions.emplace(std::make_pair(notification, callBackSIOR), callBack).second)
        return ERR_ALREADY_EXISTS;
    m_trace.line("subscribed " + notification);
    return ERR_NONE;
}

// A call that fire has already queued holds its own reference and still goes out.
ErrorCode ClientCallbacks::unsubscribe(const std::string &notification, const std::string &callBackSIOR)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_subscriptions.erase(std::make_pair(notification, callBackSIOR)) == 0)
        return ERR_UNKNOWN_NAME;
    // The same pair may subscribe again later and must then start with a full grace period.
    m_goneAfterGrace.forget(subscriptionKey(notification, callBackSIOR));
    m_trace.line("unsubscribed " + notification);
    return ERR_NONE;
}

void ClientCallbacks::fire(const std::string &notification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only posts jobs, so no client is called while m_mutex is held.
    for (const auto &entry : m_subscriptions) {
        if (entry.first.first != notification)
            continue;
        // Copied, because the entry may be erased before the job runs.
        const auto key = entry.first;
        CallBackVar callBack = entry.second;
        m_executor.post([this, callBack, key] {
            execute(callBack, "subscription:" + key.first, subscriptionKey(key.first, key.second), [this, key] {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_subscriptions.erase(key);
            });
        });
    }
}

std::uint32_t ClientCallbacks::requestTimer(std::uint64_t delayOrPeriod, bool periodic,
                                            const std::string &callBackSIOR, ErrorCode &error)
{
    // A one-shot delay of 0 is accepted and is due at the current time.
    if (periodic && delayOrPeriod == 0) {
        // A period of 0 would fire without end.
        error = ERR_INVALID_ARGUMENT;
        return 0;
    }
    CallBackVar callBack = narrowClient<CallBack>(callBackSIOR, m_callTimeoutMs);
    if (CORBA::is_nil(callBack.in())) {
        error = ERR_BAD_REFERENCE;
        return 0;
    }
    const std::uint64_t now = m_clock.now();
    // The sum stops at the maximum instead of wrapping to a time in the past. With now = 100 and a
    // delay of max - 50, the delay exceeds max - 100, so due becomes max.
    const std::uint64_t due =
        delayOrPeriod > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                        : now + delayOrPeriod;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) {
        error = ERR_NOT_ALLOWED;
        return 0;
    }
    const std::uint32_t id = m_nextTimerId();
    // The scheduler's action only looks the timer up by id, so it may fire before the entry
    // below exists: it waits for m_mutex, which is held until then.
    const std::uint64_t schedulerId =
        m_scheduler.add(due, periodic ? delayOrPeriod : 0, [this, id] { timerFired(id); });
    m_timers.emplace(id, Timer{schedulerId, periodic, callBack});
    m_trace.line("timer " + std::to_string(id) + (periodic ? " periodic " : " oneshot ") +
                 std::to_string(delayOrPeriod));
    error = ERR_NONE;
    return id;
}

// False for an unknown id, which includes a one-shot timer that has fired, as timerFired erases
// its entry.
bool ClientCallbacks::cancelTimer(std::uint32_t id)
{
    std::uint64_t schedulerId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return false;
        schedulerId = it->second.schedulerId;
        // Erased before the scheduler is told, so an action that starts in between finds no timer
        // and does nothing.
        m_timers.erase(it);
        m_goneAfterGrace.forget(timerText(id));
        m_trace.line("cancelled " + std::to_string(id));
    }
    // Outside the lock: cancel waits for a running action, which takes the lock.
    m_scheduler.cancel(schedulerId);
    return true;
}

// The order matters: refuse new entries, cancel the scheduler's actions, then end the callback
// thread, so that no timer posts to a closed executor. The destructor runs this again after an
// explicit call, and the second pass finds both maps empty.
void ClientCallbacks::closeAll()
{
    std::vector<std::uint64_t> schedulerIds;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        for (const auto &entry : m_timers)
            schedulerIds.push_back(entry.second.schedulerId);
        m_timers.clear();
        m_subscriptions.clear();
    }
    for (const std::uint64_t schedulerId : schedulerIds)
        m_scheduler.cancel(schedulerId);
    m_executor.close();
    // Joined without m_mutex, because a job still running takes it.
    m_executor.join();
}

// Firings of a periodic timer do not pile up behind a slow client. With period 10 and a call
// running from 100 to 135, the firing at 110 queues a job, those at 120 and 130 are skipped, and
// one call follows at 135.
void ClientCallbacks::timerFired(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_timers.find(id);
    if (it == m_timers.end() || it->second.queued)
        return;
    CallBackVar callBack = it->second.callBack;
    if (it->second.periodic) {
        it->second.queued = true;
    } else {
        // A one-shot timer is done once it fired; the scheduler has forgotten it already.
        m_timers.erase(it);
    }
    m_executor.post([this, id, callBack] {
        {
            // Cleared before the call and not after it, so a firing during the call queues one
            // more. A cancelled timer has no entry left to clear, but this call still goes out.
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto timer = m_timers.find(id);
            if (timer != m_timers.end())
                timer->second.queued = false;
        }
        const std::string what = timerText(id);
        execute(callBack, what, what, [this, id] { cancelTimer(id); });
    });
}

// Calls the client without m_mutex, which is taken only for the grace-period record.
void ClientCallbacks::execute(CallBackVar callBack, const std::string &what, const std::string &key,
                              const std::function<void()> &drop)
{
    m_caller.set(what);
    CORBA::Long errorCode = 0;
    CallFailure failure;
    if (callClient([&] { callBack->execute(errorCode); }, failure)) {
        {
            // Any answer ends the run of failures, even one with an error code: the client is
            // alive.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_goneAfterGrace.answered(key);
        }
        if (errorCode != 0)
            m_trace.line("handler-error " + what + " " + std::to_string(errorCode));
        return;
    }
    m_trace.line("callback-failed " + what + " " + reasonText(failure));
    // Other failures are only traced and do not count towards the grace period.
    if (failure != CallFailure::Gone)
        return;
    bool gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone = m_goneAfterGrace.failedAsGone(key);
    }
    // Called after the lock is released, since both drop functions take m_mutex themselves.
    if (gone)
        drop();
}

} // namespace nBoardSim
