// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-over of deferred callbacks and command-processor calls between the broker thread that
// received them and the application's polling thread.
//
// One call of each kind is in hand-over at a time: a broker thread holds the kind's hand-over
// lock from posting its call until it has the answer, so calls arriving on several connections
// queue instead of overwriting each other's pending fields. The polling side takes the session
// lock only to check that it may poll: neither its wait nor the application's call holds it, so a
// checkpoint/restore notification is never held up by a polling thread, and the application's
// call may use the session (take a participant out, whose running notification may need the
// lock). It never takes a hand-over lock; the semaphores order its reads and writes of the
// pending fields after the broker thread's and before its answer.

#include "extapps/ExtAppsClient.h"

#include "extapps/CallBack.h"
#include "extapps/RemoteCommandProcessor.h"

#include <stdexcept>

namespace vlmExtApps {

namespace {

// Waits for a posted call; timeout in ms, negative = no limit.
bool waitForRequest(Semaphore &request, std::int32_t timeout)
{
    if (timeout < 0) {
        request.wait();
        return true;
    }
    return request.wait(static_cast<std::uint32_t>(timeout));
}

std::exception_ptr closingFailure()
{
    return std::make_exception_ptr(std::runtime_error("the client session is being destroyed"));
}

} // namespace

bool ExtAppsClient::processCallBack(std::int32_t timeout)
{
    {
        MutexGuard guard(m_mutex);
        if (m_suspended || !m_started || m_callBackMode != POLLED_CALLBACKS)
            return false;
    }
    if (!waitForRequest(*m_callBackRequest, timeout))
        return false;

    CallBack *callBack = m_pendingCallBack;
    m_callBackFailure = nullptr;
    try {
        callBack->execute();
    } catch (...) {
        // Goes back to the waiting broker thread, which must be answered whatever happens here.
        m_callBackFailure = std::current_exception();
    }
    m_callBackErrorCode = callBack->getErrorCode();
    m_pendingCallBack = nullptr;
    m_callBackDone->signal();
    return true;
}

bool ExtAppsClient::processCommand(std::int32_t timeout)
{
    {
        MutexGuard guard(m_mutex);
        if (m_suspended || !m_started)
            return false;
    }
    if (!waitForRequest(*m_commandRequest, timeout))
        return false;

    RemoteCommandProcessor *processor = m_pendingCommandProcessor;
    m_commandFailure = nullptr;
    m_commandResult.clear();
    try {
        m_commandResult = processor->doProcess(*m_pendingCommandArguments);
    } catch (...) {
        m_commandFailure = std::current_exception();
    }
    m_commandErrorCode = processor->getErrorCode();
    m_pendingCommandProcessor = nullptr;
    m_pendingCommandArguments = nullptr;
    m_commandDone->signal();
    return true;
}

// Broker thread.
std::int32_t ExtAppsClient::handOverCallBack(CallBack *wrapped)
{
    MutexGuard serial(m_callBackHandOverLock);
    if (m_closing)
        std::rethrow_exception(closingFailure());
    m_pendingCallBack = wrapped;
    m_callBackRequest->signal();
    m_callBackDone->wait();
    if (m_callBackFailure) {
        std::exception_ptr failure;
        failure.swap(m_callBackFailure);
        std::rethrow_exception(failure);
    }
    return m_callBackErrorCode;
}

// Broker thread.
std::string ExtAppsClient::handOverCommand(RemoteCommandProcessor *wrapped, std::vector<std::string> &arguments,
                                           std::int32_t &errorCode)
{
    MutexGuard serial(m_commandHandOverLock);
    if (m_closing)
        std::rethrow_exception(closingFailure());
    m_pendingCommandProcessor = wrapped;
    m_pendingCommandArguments = &arguments;
    m_commandRequest->signal();
    m_commandDone->wait();
    if (m_commandFailure) {
        std::exception_ptr failure;
        failure.swap(m_commandFailure);
        std::rethrow_exception(failure);
    }
    errorCode = m_commandErrorCode;
    return m_commandResult;
}

void ExtAppsClient::releaseHandOvers()
{
    m_closing = true;
    // A broker thread that got its hand-over lock before the flag was set posts its call and
    // waits: answer it in the polling thread's place. Later ones see the flag and return.
    while (!m_callBackHandOverLock.tryLock()) {
        if (m_callBackRequest->wait(10u)) {
            m_pendingCallBack = nullptr;
            m_callBackFailure = closingFailure();
            m_callBackDone->signal();
        }
    }
    m_callBackHandOverLock.unlock();
    while (!m_commandHandOverLock.tryLock()) {
        if (m_commandRequest->wait(10u)) {
            m_pendingCommandProcessor = nullptr;
            m_pendingCommandArguments = nullptr;
            m_commandFailure = closingFailure();
            m_commandDone->signal();
        }
    }
    m_commandHandOverLock.unlock();
}

} // namespace vlmExtApps
