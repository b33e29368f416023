// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extapps/CallBack.h"
#include "extapps/RemoteCommandProcessor.h"

#include <string>
#include <vector>

namespace vlmExtApps {

class ExtAppsClient;

// Stands in for an application's callback towards the simulation when the session runs in
// polled mode: the simulation's call waits on its broker thread until the application's polling
// thread has run the callback (ExtAppsClient::processCallBack). Owns the wrapped callback once
// the session has registered it.
class PollingCallBackDecorator : public CallBack
{
public:
    PollingCallBackDecorator(ExtAppsClient *session, CallBack *callBack);
    ~PollingCallBackDecorator() override;

    // Broker thread. Reports the wrapped callback's error code; an exception of the wrapped
    // callback is thrown again here, so the simulation's call ends with it.
    void execute() override;
    // The simulation's clear reaches the wrapped callback, whose code the replies repeat.
    void clearErrorCode() override;

    // Gives the wrapped callback back, unowned: its registration failed, so it stays the
    // application's. The decorator is then only fit to be deleted.
    void release() { m_callBack = nullptr; }

private:
    ExtAppsClient *m_session; // not owned
    CallBack *m_callBack;     // owned; null once released
};

// The same for a command processor whose polling flag is set: doProcess runs on the thread that
// calls ExtAppsClient::processCommand. Owns the wrapped processor.
class PollingRemoteCommandProcessorDecorator : public RemoteCommandProcessor
{
public:
    PollingRemoteCommandProcessorDecorator(ExtAppsClient *session, RemoteCommandProcessor *processor);
    ~PollingRemoteCommandProcessorDecorator() override;

    // Broker thread; as PollingCallBackDecorator::execute. The wrapped processor may change the
    // arguments in place.
    std::string doProcess(std::vector<std::string> &arguments) override;
    void clearErrorCode() override;

    // As PollingCallBackDecorator::release.
    void release() { m_processor = nullptr; }

private:
    ExtAppsClient *m_session;            // not owned
    RemoteCommandProcessor *m_processor; // owned; null once released
};

} // namespace vlmExtApps
