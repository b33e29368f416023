// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/PollingDecorators.h"

#include "extapps/ExtAppsClient.h"

namespace vlmExtApps {

PollingCallBackDecorator::PollingCallBackDecorator(ExtAppsClient *session, CallBack *callBack)
    : m_session(session), m_callBack(callBack)
{
}

PollingCallBackDecorator::~PollingCallBackDecorator()
{
    // No upcall may still be on its way to the callback when it goes.
    withdraw();
    delete m_callBack;
}

void PollingCallBackDecorator::execute()
{
    m_errorCode = m_session->handOverCallBack(m_callBack);
}

// Broker thread. No hand-over runs meanwhile: the simulation's calls on one connection come one
// after another.
void PollingCallBackDecorator::clearErrorCode()
{
    CallBack::clearErrorCode();
    m_callBack->clearErrorCode();
}

PollingRemoteCommandProcessorDecorator::PollingRemoteCommandProcessorDecorator(ExtAppsClient *session,
                                                                               RemoteCommandProcessor *processor)
    : RemoteCommandProcessor(session, processor->getName(), true), m_session(session), m_processor(processor)
{
}

PollingRemoteCommandProcessorDecorator::~PollingRemoteCommandProcessorDecorator()
{
    withdraw();
    delete m_processor;
}

std::string PollingRemoteCommandProcessorDecorator::doProcess(std::vector<std::string> &arguments)
{
    std::int32_t errorCode = 0;
    std::string result = m_session->handOverCommand(m_processor, arguments, errorCode);
    m_errorCode = errorCode;
    return result;
}

// Broker thread, as above.
void PollingRemoteCommandProcessorDecorator::clearErrorCode()
{
    RemoteCommandProcessor::clearErrorCode();
    m_processor->clearErrorCode();
}

} // namespace vlmExtApps
