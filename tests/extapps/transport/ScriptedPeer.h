// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test stand-ins for the simulation's ExtApps and MailBox objects. They answer every operation in a
// fixed, checkable way and record the arguments of the last call:
// - every reply carries the sticky reply code; clearErrorCode (of either object) resets it to 0;
// - ExtApps::postMessage to "peer.replyCode" sets the reply code, to "peer.runState" the run state;
// - getCurrentCaller answers the record of the last call ("operation|argument|...");
// - getCurrentTime answers the last timer delay or period received.

#include "vlmExtAppsPhysicalLayer.hh"

#include <mutex>
#include <string>

struct ScriptedState
{
    std::mutex mutex;            // guards everything below; upcalls of two connections may overlap
    CORBA::ULong replyCode = 0;
    CORBA::ULong runState = 3;
    CORBA::ULongLong lastTime = 0;
    CORBA::ULong nextTimerId = 1;
    std::string lastCall;
};

class ScriptedMailBox : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    explicit ScriptedMailBox(ScriptedState &state) : m_state(state) {}

    // Both run on broker threads.
    void clearErrorCode() override;
    void postMessage(const char *message, CORBA::ULong &errorCode) override;

private:
    ScriptedState &m_state;
};

class ScriptedExtApps : public POA_vlmExtAppsPhysicalLayer::ExtApps
{
public:
    // mailBox answers getMailBoxSIOR for the name "known".
    ScriptedExtApps(ScriptedState &state, vlmExtAppsPhysicalLayer::MailBox_ptr mailBox);

    // All run on broker threads.
    void clearErrorCode() override;
    CORBA::Boolean getPropertyStringValue(const char *propertyName, CORBA::String_out value,
                                          CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyIntValue(const char *propertyName, CORBA::Long &value, CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyBoolValue(const char *propertyName, CORBA::Boolean &value,
                                        CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyDoubleValue(const char *propertyName, CORBA::Double &value,
                                          CORBA::ULong &errorCode) override;
    CORBA::Boolean getSharedMemory(const char *sharedMemoryName, CORBA::String_out fileName,
                                   CORBA::ULong &errorCode) override;
    void collectProperties(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectSharedMemories(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectMailBoxes(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectNotifications(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    CORBA::Boolean postMessage(const char *mailBoxName, const char *message, CORBA::ULong &errorCode) override;
    vlmExtAppsPhysicalLayer::MailBox_ptr getMailBoxSIOR(const char *mailBoxName, CORBA::ULong &errorCode) override;
    CORBA::Boolean subscribe(const char *subscriptionName, const char *callBackSIOR, CORBA::ULong &errorCode) override;
    CORBA::Boolean unsubscribe(const char *subscriptionName, const char *callBackSIOR,
                               CORBA::ULong &errorCode) override;
    CORBA::ULong requestOneShotTimer(CORBA::ULongLong delay, const char *callBackSIOR, CORBA::ULong &errorCode) override;
    CORBA::ULong requestPeriodicTimer(CORBA::ULongLong period, const char *callBackSIOR,
                                      CORBA::ULong &errorCode) override;
    CORBA::Boolean cancelTimer(CORBA::ULong timerId, CORBA::ULong &errorCode) override;
    CORBA::ULongLong getCurrentTime(CORBA::ULong &errorCode) override;
    CORBA::Boolean createMailBox(const char *mailBoxName, const char *handlerSIOR, CORBA::ULong creationValue,
                                 CORBA::ULong &errorCode) override;
    CORBA::Boolean destroyMailBox(const char *mailBoxName, CORBA::ULong &errorCode) override;
    CORBA::Boolean createCommandProcessor(const char *processorName, const char *processorSIOR,
                                          CORBA::ULong &errorCode) override;
    CORBA::Boolean addCommandToProcessor(const char *processorName, const char *commandName,
                                         CORBA::ULong commandNumber1, CORBA::ULong commandNumber2,
                                         const char *commandText1, const char *commandText2,
                                         CORBA::ULong &errorCode) override;
    CORBA::Boolean destroyCommandProcessor(const char *processorName, CORBA::ULong &errorCode) override;
    vlmExtAppsPhysicalLayer::SimRunState getSimRunState(CORBA::ULong &errorCode) override;
    char *getCurrentCaller(CORBA::ULong &errorCode) override;
    char *getSimControlRootSIOR(CORBA::ULong &errorCode) override;

private:
    // Records the call and fills in the reply code.
    void record(const std::string &call, CORBA::ULong &errorCode);
    void collect(const char *tag, vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode);

    ScriptedState &m_state;
    vlmExtAppsPhysicalLayer::MailBox_var m_mailBox;
};
