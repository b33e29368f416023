// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedPeer.h"

#include <cstdlib>
#include <vector>

namespace {

// Answers the transport tests' remote calls with predictable results and remembers the latest call
// as one line of text. An operation typically joins its name and arguments with bars and passes
// the line to record, which stores it and hands out the current reply code; a test reads the line
// back through getCurrentCaller. Both servants work on one ScriptedState, so a call or a reset
// through either is visible through the other. Timer requests also store their delay or period for
// getCurrentTime, and posts to two reserved mailbox names change the reply code or the run state.
std::string joined(std::initializer_list<std::string> parts)
{
    std::string text;
    // The bar depends on text being non-empty, not on the part: {"unsubscribe", "tick", ""} gives
    // "unsubscribe|tick|", so an empty last argument still shows in the record.
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "|") + part;
    return text;
}

} // namespace

// Has no reply code to fill in. The "mailbox." prefix keeps this record apart from that of
// ScriptedExtApps::clearErrorCode, which writes to the same lastCall.
void ScriptedMailBox::clearErrorCode()
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.replyCode = 0;
    m_state.lastCall = "mailbox.clearErrorCode";
}

// Stores the call and reads the code under one lock, as ScriptedExtApps::record does for the other
// servant.
void ScriptedMailBox::postMessage(const char *message, CORBA::ULong &errorCode)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.lastCall = joined({"mailbox.postMessage", message});
    errorCode = m_state.replyCode;
}

// The state is held by reference and must outlive the servant. The mailbox reference is duplicated
// because the _var member releases what it holds; without that it would release the caller's
// reference.
ScriptedExtApps::ScriptedExtApps(ScriptedState &state, vlmExtAppsPhysicalLayer::MailBox_ptr mailBox)
    : m_state(state), m_mailBox(vlmExtAppsPhysicalLayer::MailBox::_duplicate(mailBox))
{
}

// The lock ends with this method, so callers can lock again for further fields. Never call it with
// the mutex held: std::mutex is not recursive.
void ScriptedExtApps::record(const std::string &call, CORBA::ULong &errorCode)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.lastCall = call;
    errorCode = m_state.replyCode;
}

// Bypasses record because it must change the sticky code instead of reporting it.
void ScriptedExtApps::clearErrorCode()
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.replyCode = 0;
    m_state.lastCall = "clearErrorCode";
}

// The name "missing" gives false, yet the value and the code are filled in all the same. That lets
// a test tell a false answer from a failed call.
CORBA::Boolean ScriptedExtApps::getPropertyStringValue(const char *propertyName, CORBA::String_out value,
                                                       CORBA::ULong &errorCode)
{
    record(joined({"getPropertyStringValue", propertyName}), errorCode);
    // An out string passes to the receiver, who frees it, so it has to be a string_dup copy; the
    // concatenated temporary is gone after this statement.
    value = CORBA::string_dup(("value of " + std::string(propertyName)).c_str());
    return std::string(propertyName) != "missing";
}

CORBA::Boolean ScriptedExtApps::getPropertyIntValue(const char *propertyName, CORBA::Long &value,
                                                    CORBA::ULong &errorCode)
{
    record(joined({"getPropertyIntValue", propertyName}), errorCode);
    // A negative number, so a mix-up of signed and unsigned on the way would show.
    value = -123456;
    return std::string(propertyName) != "missing";
}

CORBA::Boolean ScriptedExtApps::getPropertyBoolValue(const char *propertyName, CORBA::Boolean &value,
                                                     CORBA::ULong &errorCode)
{
    record(joined({"getPropertyBoolValue", propertyName}), errorCode);
    value = true;
    return std::string(propertyName) != "missing";
}

CORBA::Boolean ScriptedExtApps::getPropertyDoubleValue(const char *propertyName, CORBA::Double &value,
                                                       CORBA::ULong &errorCode)
{
    record(joined({"getPropertyDoubleValue", propertyName}), errorCode);
    // 2.5 has an exact binary form, so tests may compare it with ==.
    value = 2.5;
    return std::string(propertyName) != "missing";
}

// Succeeds for every name and only builds a path, "ram" giving "/dev/shm/ram"; no file is opened
// or created.
CORBA::Boolean ScriptedExtApps::getSharedMemory(const char *sharedMemoryName, CORBA::String_out fileName,
                                                CORBA::ULong &errorCode)
{
    record(joined({"getSharedMemory", sharedMemoryName}), errorCode);
    fileName = CORBA::string_dup(("/dev/shm/" + std::string(sharedMemoryName)).c_str());
    return true;
}

// Answers the tag followed by the entries in reverse order; the single entry "clear" gets an empty list.
void ScriptedExtApps::collect(const char *tag, vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    record(tag, errorCode);
    // Applies only when "clear" is the sole entry. Among others it is echoed like any text.
    if (entries.length() == 1 && std::string(entries[0].in()) == "clear") {
        entries.length(0);
        return;
    }
    // The entries are copied out first, because the loop that fills the reply writes over the same
    // sequence it would otherwise still be reading.
    std::vector<std::string> received;
    for (CORBA::ULong i = 0; i < entries.length(); ++i)
        received.emplace_back(entries[i].in());
    // One longer than received, to make room for the tag: {"a", "b", "c"} for mailboxes becomes
    // {"mailBoxes", "c", "b", "a"}, and an empty list becomes the tag alone.
    entries.length(static_cast<CORBA::ULong>(received.size() + 1));
    entries[0] = tag;
    // With three entries, i = 0 takes index 2 and puts it at position 1. Assigning a const char *
    // makes the element copy the text, so the reply does not point into the local vector.
    for (CORBA::ULong i = 0; i < received.size(); ++i)
        entries[i + 1] = received[received.size() - 1 - i].c_str();
}

// The tag is what tells the collect operations apart, both in the reply and in the record.
void ScriptedExtApps::collectProperties(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    collect("properties", entries, errorCode);
}

void ScriptedExtApps::collectSharedMemories(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    collect("sharedMemories", entries, errorCode);
}

void ScriptedExtApps::collectMailBoxes(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    collect("mailBoxes", entries, errorCode);
}

void ScriptedExtApps::collectNotifications(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    collect("notifications", entries, errorCode);
}

// Posts to the reserved names leave lastCall as it was, so steering the peer does not disturb the
// record. Of the other names only "missing" is answered with false.
CORBA::Boolean ScriptedExtApps::postMessage(const char *mailBoxName, const char *message, CORBA::ULong &errorCode)
{
    const std::string name(mailBoxName);
    if (name == "peer.replyCode" || name == "peer.runState") {
        // The number is stored without a range check, which is how a run state outside the
        // enumeration gets in. Text that does not start with a number counts as 0.
        std::lock_guard<std::mutex> lock(m_state.mutex);
        (name == "peer.replyCode" ? m_state.replyCode : m_state.runState) =
            static_cast<CORBA::ULong>(std::strtoul(message, nullptr, 10));
        // Read after the change, so the post that sets code 5 is itself answered with 5.
        errorCode = m_state.replyCode;
        return true;
    }
    record(joined({"postMessage", mailBoxName, message}), errorCode);
    return name != "missing";
}

// The returned reference is given away, hence the duplicate. An unknown name is shown by nil
// alone; the code is the sticky one in both cases.
vlmExtAppsPhysicalLayer::MailBox_ptr ScriptedExtApps::getMailBoxSIOR(const char *mailBoxName, CORBA::ULong &errorCode)
{
    record(joined({"getMailBoxSIOR", mailBoxName}), errorCode);
    if (std::string(mailBoxName) == "known")
        return vlmExtAppsPhysicalLayer::MailBox::_duplicate(m_mailBox);
    return vlmExtAppsPhysicalLayer::MailBox::_nil();
}

// The SIOR is only recorded, never turned into an object, so made-up text such as "IOR:cb" will
// do.
CORBA::Boolean ScriptedExtApps::subscribe(const char *subscriptionName, const char *callBackSIOR,
                                          CORBA::ULong &errorCode)
{
    record(joined({"subscribe", subscriptionName, callBackSIOR}), errorCode);
    return true;
}

CORBA::Boolean ScriptedExtApps::unsubscribe(const char *subscriptionName, const char *callBackSIOR,
                                            CORBA::ULong &errorCode)
{
    record(joined({"unsubscribe", subscriptionName, callBackSIOR}), errorCode);
    return true;
}

// The delay is left out of the record and kept in lastTime at its full 64 bits.
CORBA::ULong ScriptedExtApps::requestOneShotTimer(CORBA::ULongLong delay, const char *callBackSIOR,
                                                  CORBA::ULong &errorCode)
{
    record(joined({"requestOneShotTimer", callBackSIOR}), errorCode);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.lastTime = delay;
    return m_state.nextTimerId++;
}

// Draws from the same counter as the one-shot timers, so alternating requests get 1, 2, 3 and so
// on.
CORBA::ULong ScriptedExtApps::requestPeriodicTimer(CORBA::ULongLong period, const char *callBackSIOR,
                                                   CORBA::ULong &errorCode)
{
    record(joined({"requestPeriodicTimer", callBackSIOR}), errorCode);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.lastTime = period;
    return m_state.nextTimerId++;
}

// True for any id handed out so far: after two requests nextTimerId is 3, so 1 and 2 pass while 0
// and 3 fail. Nothing is removed, so cancelling an id again gives true again.
CORBA::Boolean ScriptedExtApps::cancelTimer(CORBA::ULong timerId, CORBA::ULong &errorCode)
{
    record(joined({"cancelTimer", std::to_string(timerId)}), errorCode);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return timerId != 0 && timerId < m_state.nextTimerId;
}

// Gives 0 until a timer has been requested.
CORBA::ULongLong ScriptedExtApps::getCurrentTime(CORBA::ULong &errorCode)
{
    record("getCurrentTime", errorCode);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return m_state.lastTime;
}

// The record has the handler before the creation value, as in "createMailBox|out|IOR:handler|10".
CORBA::Boolean ScriptedExtApps::createMailBox(const char *mailBoxName, const char *handlerSIOR,
                                              CORBA::ULong creationValue, CORBA::ULong &errorCode)
{
    record(joined({"createMailBox", mailBoxName, handlerSIOR, std::to_string(creationValue)}), errorCode);
    return true;
}

CORBA::Boolean ScriptedExtApps::destroyMailBox(const char *mailBoxName, CORBA::ULong &errorCode)
{
    record(joined({"destroyMailBox", mailBoxName}), errorCode);
    return true;
}

CORBA::Boolean ScriptedExtApps::createCommandProcessor(const char *processorName, const char *processorSIOR,
                                                       CORBA::ULong &errorCode)
{
    record(joined({"createCommandProcessor", processorName, processorSIOR}), errorCode);
    return true;
}

CORBA::Boolean ScriptedExtApps::addCommandToProcessor(const char *processorName, const char *commandName,
                                                      CORBA::ULong commandNumber1, CORBA::ULong commandNumber2,
                                                      const char *commandText1, const char *commandText2,
                                                      CORBA::ULong &errorCode)
{
    record(joined({"addCommandToProcessor", processorName, commandName, std::to_string(commandNumber1),
                   std::to_string(commandNumber2), commandText1, commandText2}),
           errorCode);
    return true;
}

CORBA::Boolean ScriptedExtApps::destroyCommandProcessor(const char *processorName, CORBA::ULong &errorCode)
{
    record(joined({"destroyCommandProcessor", processorName}), errorCode);
    return true;
}

vlmExtAppsPhysicalLayer::SimRunState ScriptedExtApps::getSimRunState(CORBA::ULong &errorCode)
{
    record("getSimRunState", errorCode);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    // Any ordinal goes out as it is, so that the client's check of the range can be seen.
    return static_cast<vlmExtAppsPhysicalLayer::SimRunState>(m_state.runState);
}

// Does not record itself, as that would replace the very line it is asked for. One lock covers the
// code and the text.
char *ScriptedExtApps::getCurrentCaller(CORBA::ULong &errorCode)
{
    std::lock_guard<std::mutex> lock(m_state.mutex);
    errorCode = m_state.replyCode;
    return CORBA::string_dup(m_state.lastCall.c_str());
}

// The text only resembles a reference; tests compare it as a string.
char *ScriptedExtApps::getSimControlRootSIOR(CORBA::ULong &errorCode)
{
    record("getSimControlRootSIOR", errorCode);
    return CORBA::string_dup("IOR:sim-control-root");
}
