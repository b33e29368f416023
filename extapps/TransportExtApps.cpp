// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/TransportExtApps.h"

#include "extapps/TransportCall.h"

#include "vlmExtAppsPhysicalLayer.hh"

namespace vlmExtAppsTransportLayer {

using nVelmora::nCorbaTransportLayer::runRemoteCall;
using vlmExtAppsPhysicalLayer::StringList;

namespace {

using CollectOperation = void (vlmExtAppsPhysicalLayer::_objref_ExtApps::*)(StringList &, CORBA::ULong &);

// The caller's vector changes only when the call returned.
void collect(vlmExtAppsPhysicalLayer::_objref_ExtApps *reference, CollectOperation operation,
             std::vector<std::string> &entries, std::int32_t &errorCode)
{
    // The whole exchange runs inside keepOutcome, so an exception while the list is built, sent or
    // copied back ends up in errorCode. The returned bool is dropped; callers learn of a failure
    // through getErrorCode.
    detail::keepOutcome(errorCode, [&](CORBA::ULong &code) {
        StringList list;
        list.length(static_cast<CORBA::ULong>(entries.size()));
        // Assigning a const char * makes the sequence copy the text, so the caller's strings are
        // only read here. Because c_str() is used, an entry holding a zero byte goes out cut at
        // that byte.
        for (CORBA::ULong i = 0; i < list.length(); ++i)
            list[i] = entries[i].c_str();
        (reference->*operation)(list, code);
        // The reply is built beside the caller's vector, so running out of memory halfway through
        // the copying leaves entries as it was.
        std::vector<std::string> reply;
        reply.reserve(list.length());
        // The operation may have resized the list, so its length is read again: with 2 entries
        // sent and 5 returned, 5 are copied.
        for (CORBA::ULong i = 0; i < list.length(); ++i)
            reply.emplace_back(list[i].in());
        // Swapping comes last because it cannot throw. It also happens when the reply carries a
        // nonzero code, as the code isn't looked at here.
        entries.swap(reply);
    });
}

} // namespace

ExtApps *ExtApps::fromSIOR(const std::string &sior)
{
    // narrowReachable gives up its own hold on the reference it returns, so from here this
    // function must pass it on to a wrapper, whose destructor releases it.
    vlmExtAppsPhysicalLayer::ExtApps_ptr reference =
        detail::narrowReachable<vlmExtAppsPhysicalLayer::ExtApps>(sior);
    return CORBA::is_nil(reference) ? nullptr : new ExtApps(reference);
}

// Takes over the caller's reference without duplicating it, which pairs with the single release in
// the destructor. Passing a reference that someone else also releases would free it twice.
ExtApps::ExtApps(vlmExtAppsPhysicalLayer::_objref_ExtApps *reference) : m_reference(reference) {}

ExtApps::~ExtApps()
{
    // Gives back the local reference only; the simulation's object lives on.
    CORBA::release(m_reference);
}

bool ExtApps::isAlive()
{
    // The outcome is not stored, so getErrorCode still tells about the call made before this
    // check. The same holds for isAliveStrict and getSIOR.
    return nVelmora::isObjectAlive(m_reference);
}

bool ExtApps::isAliveStrict()
{
    return nVelmora::isObjectAliveStrict(m_reference);
}

std::string ExtApps::getSIOR()
{
    std::string sior;
    // The result of runRemoteCall is ignored: when the conversion throws, the assignment is never
    // reached and sior stays empty.
    runRemoteCall([&] { sior = nVelmora::objectToString(m_reference); });
    return sior;
}

void ExtApps::clearErrorCode()
{
    m_errorCode = 0;
    // A oneway call brings back no reply code, so runRemoteCall is used directly instead of
    // keepOutcome. If sending ends in a system exception, for example, the 0 set above becomes -1.
    const std::int32_t failure = runRemoteCall([&] { m_reference->clearErrorCode(); });
    if (failure != 0)
        m_errorCode = failure;
}

bool ExtApps::getPropertyStringValue(const std::string &propertyName, std::string &value)
{
    // Starting from false matters: if the call throws, the assignment in the lambda is skipped and
    // this value is returned. The other bool operations rely on the same pattern.
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The String_var owns the string the stub hands back and frees it when the lambda ends, so
        // the text must be copied into value before then.
        CORBA::String_var reply;
        result = m_reference->getPropertyStringValue(propertyName.c_str(), reply.out(), code);
        // Reached whenever the call returns, so value is overwritten even if the simulation
        // answered false or sent an error code.
        value = reply.in();
    });
    return result;
}

bool ExtApps::getPropertyIntValue(const std::string &propertyName, std::int32_t &value)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // A local of the CORBA type receives the reply, since that type need not be the same C++
        // type as std::int32_t. It also keeps value untouched if the call throws.
        CORBA::Long reply = 0;
        result = m_reference->getPropertyIntValue(propertyName.c_str(), reply, code);
        value = reply;
    });
    return result;
}

bool ExtApps::getPropertyBoolValue(const std::string &propertyName, bool &value)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        CORBA::Boolean reply = false;
        result = m_reference->getPropertyBoolValue(propertyName.c_str(), reply, code);
        value = reply;
    });
    return result;
}

bool ExtApps::getPropertyDoubleValue(const std::string &propertyName, double &value)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        CORBA::Double reply = 0.0;
        result = m_reference->getPropertyDoubleValue(propertyName.c_str(), reply, code);
        value = reply;
    });
    return result;
}

bool ExtApps::getSharedMemory(const std::string &sharedMemoryName, std::string &fileName)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // Only the name in the reply is passed on; nothing is opened or mapped here.
        CORBA::String_var reply;
        result = m_reference->getSharedMemory(sharedMemoryName.c_str(), reply.out(), code);
        fileName = reply.in();
    });
    return result;
}

void ExtApps::collectProperties(std::vector<std::string> &entries)
{
    // The four collect methods differ only in the stub member passed to collect, so a change to
    // the list handling there affects all of them.
    collect(m_reference, &vlmExtAppsPhysicalLayer::_objref_ExtApps::collectProperties, entries, m_errorCode);
}

void ExtApps::collectSharedMemories(std::vector<std::string> &entries)
{
    collect(m_reference, &vlmExtAppsPhysicalLayer::_objref_ExtApps::collectSharedMemories, entries, m_errorCode);
}

void ExtApps::collectMailBoxes(std::vector<std::string> &entries)
{
    collect(m_reference, &vlmExtAppsPhysicalLayer::_objref_ExtApps::collectMailBoxes, entries, m_errorCode);
}

void ExtApps::collectNotifications(std::vector<std::string> &entries)
{
    collect(m_reference, &vlmExtAppsPhysicalLayer::_objref_ExtApps::collectNotifications, entries, m_errorCode);
}

bool ExtApps::postMessage(const std::string &mailBoxName, const std::string &message)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The result is the simulation's own answer, so false can mean a refusal as well as a
        // failed call. MailBox::postMessage differs: it reports whether the reply arrived.
        result = m_reference->postMessage(mailBoxName.c_str(), message.c_str(), code);
    });
    return result;
}

std::string ExtApps::getMailBoxSIOR(const std::string &mailBoxName)
{
    std::string sior;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The MailBox_var releases the returned reference when the lambda ends; only its text
        // leaves, from which MailBox::fromSIOR can make a wrapper.
        vlmExtAppsPhysicalLayer::MailBox_var mailBox = m_reference->getMailBoxSIOR(mailBoxName.c_str(), code);
        if (!CORBA::is_nil(mailBox))
            sior = nVelmora::objectToString(mailBox);
    });
    return sior;
}

bool ExtApps::subscribe(const std::string &subscriptionName, const std::string &callBackSIOR)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The callback's SIOR goes out as plain text and is not parsed or checked on this side.
        result = m_reference->subscribe(subscriptionName.c_str(), callBackSIOR.c_str(), code);
    });
    return result;
}

bool ExtApps::unsubscribe(const std::string &subscriptionName, const std::string &callBackSIOR)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->unsubscribe(subscriptionName.c_str(), callBackSIOR.c_str(), code);
    });
    return result;
}

std::uint32_t ExtApps::requestOneShotTimer(std::uint64_t delay, const std::string &callBackSIOR)
{
    std::uint32_t timerId = 0;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The delay is forwarded unchanged, with no conversion of units or range check.
        timerId = m_reference->requestOneShotTimer(delay, callBackSIOR.c_str(), code);
    });
    return timerId;
}

std::uint32_t ExtApps::requestPeriodicTimer(std::uint64_t period, const std::string &callBackSIOR)
{
    std::uint32_t timerId = 0;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        timerId = m_reference->requestPeriodicTimer(period, callBackSIOR.c_str(), code);
    });
    return timerId;
}

bool ExtApps::cancelTimer(std::uint32_t timerId)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->cancelTimer(timerId, code);
    });
    return result;
}

std::uint64_t ExtApps::getCurrentTime()
{
    // 0 is also what a failed call returns, so only getErrorCode tells it from a real time of 0.
    std::uint64_t time = 0;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) { time = m_reference->getCurrentTime(code); });
    return time;
}

bool ExtApps::createMailBox(const std::string &mailBoxName, const std::string &handlerSIOR,
                            std::uint32_t creationValue)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->createMailBox(mailBoxName.c_str(), handlerSIOR.c_str(), creationValue, code);
    });
    return result;
}

bool ExtApps::destroyMailBox(const std::string &mailBoxName)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->destroyMailBox(mailBoxName.c_str(), code);
    });
    return result;
}

bool ExtApps::createCommandProcessor(const std::string &processorName, const std::string &processorSIOR)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->createCommandProcessor(processorName.c_str(), processorSIOR.c_str(), code);
    });
    return result;
}

bool ExtApps::addCommandToProcessor(const std::string &processorName, const std::string &commandName,
                                    std::uint32_t commandNumber1, std::uint32_t commandNumber2,
                                    const std::string &commandText1, const std::string &commandText2)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->addCommandToProcessor(processorName.c_str(), commandName.c_str(), commandNumber1,
                                                    commandNumber2, commandText1.c_str(), commandText2.c_str(),
                                                    code);
    });
    return result;
}

bool ExtApps::destroyCommandProcessor(const std::string &processorName)
{
    bool result = false;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        result = m_reference->destroyCommandProcessor(processorName.c_str(), code);
    });
    return result;
}

std::int32_t ExtApps::getSimRunState()
{
    // A failed call returns 0, which is also the ordinal of an enumeration's first value, so check
    // getErrorCode before acting on it.
    std::int32_t state = 0;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        state = static_cast<std::int32_t>(m_reference->getSimRunState(code));
    });
    return state;
}

std::string ExtApps::getCurrentCaller()
{
    std::string caller;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        // The returned string belongs to the caller under the CORBA mapping; the String_var frees
        // it after the copy.
        CORBA::String_var reply = m_reference->getCurrentCaller(code);
        caller = reply.in();
    });
    return caller;
}

std::string ExtApps::getSimControlRootSIOR()
{
    std::string sior;
    detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        CORBA::String_var reply = m_reference->getSimControlRootSIOR(code);
        sior = reply.in();
    });
    return sior;
}

} // namespace vlmExtAppsTransportLayer
