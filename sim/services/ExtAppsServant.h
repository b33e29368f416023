// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vlmExtAppsPhysicalLayer.hh"

#include <atomic>
#include <cstdint>

namespace nBoardSim {

// Declares the servant through which external applications reach the simulation. Its operations
// override those of the skeleton generated from the IDL, so their signatures must follow it. A
// request arrives on a broker thread, is forwarded to the Simulation, and its outcome leaves
// twice: in the errorCode argument and in the kept m_errorCode. Apart from that code and the
// reference to the Simulation, the servant has no state, so operations need no order among
// themselves.
class Simulation;

// The entry object of the simulation's external-application service. Every operation reports
// its own outcome as the error code (0 on success); clearErrorCode resets the kept copy.
// All operations run on broker threads.
class ExtAppsServant : public POA_vlmExtAppsPhysicalLayer::ExtApps
{
public:
    // Keeps a reference only and takes no ownership: the Simulation must outlive the servant and
    // the requests still running in it.
    explicit ExtAppsServant(Simulation &simulation);

    void clearErrorCode() override;
    // `value` is set on failure too, to an empty text, so the code must be checked to tell a
    // failed read from an empty property.
    CORBA::Boolean getPropertyStringValue(const char *propertyName, CORBA::String_out value,
                                          CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyIntValue(const char *propertyName, CORBA::Long &value, CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyBoolValue(const char *propertyName, CORBA::Boolean &value,
                                        CORBA::ULong &errorCode) override;
    CORBA::Boolean getPropertyDoubleValue(const char *propertyName, CORBA::Double &value,
                                          CORBA::ULong &errorCode) override;
    // Hands out the path of the file behind the memory, not its contents.
    CORBA::Boolean getSharedMemory(const char *sharedMemoryName, CORBA::String_out fileName,
                                   CORBA::ULong &errorCode) override;
    void collectProperties(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectSharedMemories(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectMailBoxes(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    void collectNotifications(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode) override;
    CORBA::Boolean postMessage(const char *mailBoxName, const char *message, CORBA::ULong &errorCode) override;
    // The result carries no success flag, so callers have to look at errorCode before they use the
    // reference.
    vlmExtAppsPhysicalLayer::MailBox_ptr getMailBoxSIOR(const char *mailBoxName, CORBA::ULong &errorCode) override;
    CORBA::Boolean subscribe(const char *subscriptionName, const char *callBackSIOR, CORBA::ULong &errorCode) override;
    CORBA::Boolean unsubscribe(const char *subscriptionName, const char *callBackSIOR,
                               CORBA::ULong &errorCode) override;
    // Returns the timer's id, which cancelTimer needs later; success is told by errorCode alone.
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
    // The text is allocated with CORBA::string_dup and belongs to the caller, here the broker,
    // which frees it after the reply.
    char *getCurrentCaller(CORBA::ULong &errorCode) override;
    char *getSimControlRootSIOR(CORBA::ULong &errorCode) override;

private:
    // Keeps `code` as the object's error code and hands it out; true when it is 0.
    bool report(std::uint32_t code, CORBA::ULong &errorCode);

    // Not owned.
    Simulation &m_simulation;
    // Atomic because operations may run on several broker threads at once; the last to store wins,
    // so with concurrent calls only the errorCode argument belongs to a given call.
    std::atomic<CORBA::ULong> m_errorCode{0}; // the code of the last operation
};

} // namespace nBoardSim
