// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// No-throw client wrapper of the simulation's ExtApps object: one method per remote operation,
// each making exactly one remote call, returning a plain value and keeping an error code.

#include <cstdint>
#include <string>
#include <vector>

namespace vlmExtAppsPhysicalLayer {
class _objref_ExtApps;
}

namespace vlmExtAppsTransportLayer {

// Error code after a call: the code the simulation replied with (0 = no error), or -1 for a CORBA
// system exception, -2 for the broker's fatal-error exception, -3 for any other exception.
// A failed call returns false, 0 or an empty string and leaves out-parameters as they were.
// No lock: one thread at a time uses a wrapper.
class ExtApps
{
public:
    // A new wrapper owned by the caller, or null when the text is empty, malformed, names an
    // object of another interface or an object that cannot be reached.
    static ExtApps *fromSIOR(const std::string &sior);

    virtual ~ExtApps();
    ExtApps(const ExtApps &) = delete;
    ExtApps &operator=(const ExtApps &) = delete;

    // A call time-out counts as alive.
    bool isAlive();
    // Every failure counts as not alive.
    bool isAliveStrict();
    // Empty if the reference cannot be written out.
    std::string getSIOR();

    std::int32_t getErrorCode() const { return m_errorCode; }
    // Resets the code here, then sends the oneway clearErrorCode; only a failure to send sets a code.
    void clearErrorCode();

    bool getPropertyStringValue(const std::string &propertyName, std::string &value);
    bool getPropertyIntValue(const std::string &propertyName, std::int32_t &value);
    bool getPropertyBoolValue(const std::string &propertyName, bool &value);
    bool getPropertyDoubleValue(const std::string &propertyName, double &value);
    bool getSharedMemory(const std::string &sharedMemoryName, std::string &fileName);

    // The list goes out and is replaced by the reply's strings, in reply order.
    void collectProperties(std::vector<std::string> &entries);
    void collectSharedMemories(std::vector<std::string> &entries);
    void collectMailBoxes(std::vector<std::string> &entries);
    void collectNotifications(std::vector<std::string> &entries);

    bool postMessage(const std::string &mailBoxName, const std::string &message);
    // The SIOR of the named mailbox; empty when the simulation answers with no mailbox.
    std::string getMailBoxSIOR(const std::string &mailBoxName);

    bool subscribe(const std::string &subscriptionName, const std::string &callBackSIOR);
    bool unsubscribe(const std::string &subscriptionName, const std::string &callBackSIOR);

    // Timer ids; 0 on failure.
    std::uint32_t requestOneShotTimer(std::uint64_t delay, const std::string &callBackSIOR);
    std::uint32_t requestPeriodicTimer(std::uint64_t period, const std::string &callBackSIOR);
    bool cancelTimer(std::uint32_t timerId);
    std::uint64_t getCurrentTime();

    bool createMailBox(const std::string &mailBoxName, const std::string &handlerSIOR,
                       std::uint32_t creationValue);
    bool destroyMailBox(const std::string &mailBoxName);

    bool createCommandProcessor(const std::string &processorName, const std::string &processorSIOR);
    bool addCommandToProcessor(const std::string &processorName, const std::string &commandName,
                               std::uint32_t commandNumber1, std::uint32_t commandNumber2,
                               const std::string &commandText1, const std::string &commandText2);
    bool destroyCommandProcessor(const std::string &processorName);

    // The run state's ordinal.
    std::int32_t getSimRunState();
    std::string getCurrentCaller();
    std::string getSimControlRootSIOR();

private:
    explicit ExtApps(vlmExtAppsPhysicalLayer::_objref_ExtApps *reference);

    vlmExtAppsPhysicalLayer::_objref_ExtApps *m_reference; // owned, never nil
    std::int32_t m_errorCode = 0;
};

} // namespace vlmExtAppsTransportLayer
