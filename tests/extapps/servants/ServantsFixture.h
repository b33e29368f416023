// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/Middleware.h"
#include "extapps/CallBack.h"
#include "extapps/Message.h"
#include "extapps/RemoteCommandProcessor.h"
#include "extapps/RemoteMessageHandler.h"

#include "vlmExtAppsCallBackPhysicalLayer.hh"
#include "vlmExtAppsCommandProcessorPhysicalLayer.hh"
#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace servants_test {

// Test handlers: behaviour set per test. Each withdraws first in its destructor, so no upcall
// reaches its members while they are destroyed.
class TestHandler : public vlmExtApps::RemoteMessageHandler
{
public:
    ~TestHandler() override { withdraw(); }
    void handleMessage(vlmExtApps::Message &message) override
    {
        // Calling an empty std::function would throw, so a handler without behaviour just accepts
        // the message.
        if (onMessage)
            onMessage(message, *this);
    }
    // Sets the inherited code. The handler is passed to onMessage as well, so a test can set it
    // while a message is being handled.
    void setErrorCode(std::int32_t code) { m_errorCode = code; }

    std::function<void(vlmExtApps::Message &, TestHandler &)> onMessage;
};

class TestCallBack : public vlmExtApps::CallBack
{
public:
    ~TestCallBack() override { withdraw(); }
    void execute() override
    {
        if (onExecute)
            onExecute(*this);
    }
    void setErrorCode(std::int32_t code) { m_errorCode = code; }

    std::function<void(TestCallBack &)> onExecute;
};

class TestProcessor : public vlmExtApps::RemoteCommandProcessor
{
public:
    TestProcessor() : RemoteCommandProcessor(nullptr, "processor", false) {}
    ~TestProcessor() override { withdraw(); }
    std::string doProcess(std::vector<std::string> &arguments) override
    {
        // The arguments are passed on by reference, so changes made by onProcess go back to the
        // caller; without behaviour the result is an empty string.
        return onProcess ? onProcess(arguments, *this) : std::string();
    }
    void setErrorCode(std::int32_t code) { m_errorCode = code; }

    std::function<std::string(std::vector<std::string> &, TestProcessor &)> onProcess;
};

// The simulation's view: a stub made from the SIOR text, as the simulation would receive it.
template <typename Interface>
typename Interface::_var_type stubFor(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    typename Interface::_var_type stub = Interface::_narrow(object);
    // ASSERT needs a function returning void, so a nil reference is recorded as a failure but
    // still returned.
    EXPECT_FALSE(CORBA::is_nil(stub)) << sior;
    return stub;
}

using HandlerStub = vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler;
using CallBackStub = vlmExtAppsCallBackPhysicalLayer::CallBack;
using ProcessorStub = vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor;
using StringList = vlmExtAppsCommandProcessorPhysicalLayer::StringList;

// Passes the raw text as a C string, which ends at the first zero byte; raw must not contain one.
inline std::int32_t deliver(HandlerStub::_ptr_type stub, const std::string &raw)
{
    // A value unlikely to be meant as a real code, so that a reply which leaves it unset is
    // noticed.
    CORBA::Long code = 12345;
    stub->handleRawMessage(raw.c_str(), code);
    return code;
}

inline std::int32_t execute(CallBackStub::_ptr_type stub)
{
    CORBA::Long code = 12345;
    stub->execute(code);
    return code;
}

// Sets the length first, since elements can only be assigned within it. Assigning a const char
// pointer copies the text, so the list does not depend on the strings afterwards.
inline StringList toList(const std::vector<std::string> &strings)
{
    StringList list;
    list.length(static_cast<CORBA::ULong>(strings.size()));
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        list[i] = strings[i].c_str();
    return list;
}

inline std::vector<std::string> fromList(const StringList &list)
{
    std::vector<std::string> strings;
    // in() only lends the text; the new std::string makes its own copy, so the result outlives the
    // list.
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        strings.emplace_back(list[i].in());
    return strings;
}

} // namespace servants_test
