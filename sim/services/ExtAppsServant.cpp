// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/ExtAppsServant.h"

#include "sim/SimHost.h"
#include "sim/services/ErrorCodes.h"
#include "sim/services/Simulation.h"

#include <string>
#include <vector>

namespace nBoardSim {

namespace {

// Translates the ExtApps operations that clients call through the broker into calls on the
// Simulation and the parts it hands out: properties, callbacks, command processors and the host.
// Incoming C strings pass through text() and outgoing name lists through fill(). Apart from
// clearErrorCode, an operation passes its outcome to report(), which stores it in the servant's
// one shared code and copies it to the caller's errorCode. Operations that return a CORBA::Boolean
// return report's result, so true goes with code 0.
const char *const SRAM_NAME = "SRAM";

// A null pointer becomes the empty string, because constructing a std::string from null is
// undefined. A null name is therefore looked up as "".
std::string text(const char *value)
{
    return value ? value : "";
}

void fill(vlmExtAppsPhysicalLayer::StringList &list, const std::vector<std::string> &strings)
{
    // Sizing the sequence first makes the indexes below valid and discards what the caller's list
    // held; an empty vector leaves a list of length 0.
    list.length(static_cast<CORBA::ULong>(strings.size()));
    // Assigning a const char * makes the sequence store its own copy, so the list stays valid
    // after `strings` is gone.
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        list[i] = strings[i].c_str();
}

} // namespace

ExtAppsServant::ExtAppsServant(Simulation &simulation) : m_simulation(simulation) {}

bool ExtAppsServant::report(std::uint32_t code, CORBA::ULong &errorCode)
{
    m_errorCode = code;
    // Taken from the argument and not read back from m_errorCode, which another broker thread may
    // have overwritten in between.
    errorCode = code;
    return code == ERR_NONE;
}

void ExtAppsServant::clearErrorCode()
{
    // Resets only the kept copy; codes already handed to callers are unaffected.
    m_errorCode = 0;
}

CORBA::Boolean ExtAppsServant::getPropertyStringValue(const char *propertyName, CORBA::String_out value,
                                                      CORBA::ULong &errorCode)
{
    PropertyValue property;
    // The out string needs a value even when the read fails, since the broker sends it back in
    // either case and a null string cannot be marshalled.
    value = CORBA::string_dup("");
    if (!m_simulation.properties().get(text(propertyName), property))
        return report(ERR_UNKNOWN_NAME, errorCode);
    // Types must match exactly, without conversion: an Int property 42 read here gives an empty
    // text, code 5 and false.
    if (property.type != PropertyValue::Type::String)
        return report(ERR_TYPE_MISMATCH, errorCode);
    value = CORBA::string_dup(property.text.c_str());
    return report(ERR_NONE, errorCode);
}

CORBA::Boolean ExtAppsServant::getPropertyIntValue(const char *propertyName, CORBA::Long &value,
                                                   CORBA::ULong &errorCode)
{
    PropertyValue property;
    // Set before the lookup so that a failed read still hands back a defined value. A 0 alone does
    // not show failure; the caller needs the result or the code.
    value = 0;
    if (!m_simulation.properties().get(text(propertyName), property))
        return report(ERR_UNKNOWN_NAME, errorCode);
    // Numbers are not converted either: a Double property 2.0 read as Int gives 0 and code 5.
    if (property.type != PropertyValue::Type::Int)
        return report(ERR_TYPE_MISMATCH, errorCode);
    value = property.number;
    return report(ERR_NONE, errorCode);
}

CORBA::Boolean ExtAppsServant::getPropertyBoolValue(const char *propertyName, CORBA::Boolean &value,
                                                    CORBA::ULong &errorCode)
{
    PropertyValue property;
    // A failed read yields false, the same as a property that is false; only the result and the
    // code tell them apart.
    value = false;
    if (!m_simulation.properties().get(text(propertyName), property))
        return report(ERR_UNKNOWN_NAME, errorCode);
    if (property.type != PropertyValue::Type::Bool)
        return report(ERR_TYPE_MISMATCH, errorCode);
    value = property.flag;
    return report(ERR_NONE, errorCode);
}

CORBA::Boolean ExtAppsServant::getPropertyDoubleValue(const char *propertyName, CORBA::Double &value,
                                                      CORBA::ULong &errorCode)
{
    PropertyValue property;
    // The fallback for both failures below, an unknown name and a property of another type.
    value = 0.0;
    if (!m_simulation.properties().get(text(propertyName), property))
        return report(ERR_UNKNOWN_NAME, errorCode);
    if (property.type != PropertyValue::Type::Double)
        return report(ERR_TYPE_MISMATCH, errorCode);
    value = property.real;
    return report(ERR_NONE, errorCode);
}

CORBA::Boolean ExtAppsServant::getSharedMemory(const char *sharedMemoryName, CORBA::String_out fileName,
                                               CORBA::ULong &errorCode)
{
    // Fetched once, so that the emptiness test and the name handed out use the same path.
    const std::string path = m_simulation.host().sram().path();
    // SRAM is the one name accepted, and an empty path is treated like an unknown name: the client
    // gets an empty file name and code 1.
    if (text(sharedMemoryName) != SRAM_NAME || path.empty()) {
        fileName = CORBA::string_dup("");
        return report(ERR_UNKNOWN_NAME, errorCode);
    }
    fileName = CORBA::string_dup(path.c_str());
    return report(ERR_NONE, errorCode);
}

void ExtAppsServant::collectProperties(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    fill(entries, m_simulation.properties().names());
    report(ERR_NONE, errorCode);
}

void ExtAppsServant::collectSharedMemories(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    // Lists the name without asking for the path, so being listed does not promise that
    // getSharedMemory succeeds.
    fill(entries, {SRAM_NAME});
    report(ERR_NONE, errorCode);
}

void ExtAppsServant::collectMailBoxes(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    fill(entries, m_simulation.mailBoxNames());
    report(ERR_NONE, errorCode);
}

void ExtAppsServant::collectNotifications(vlmExtAppsPhysicalLayer::StringList &entries, CORBA::ULong &errorCode)
{
    fill(entries, m_simulation.callbacks().notifications());
    report(ERR_NONE, errorCode);
}

CORBA::Boolean ExtAppsServant::postMessage(const char *mailBoxName, const char *message, CORBA::ULong &errorCode)
{
    // MailBoxServant::postMessage ends in the same Simulation::post, so posting by name or through
    // the object follows one route; each servant keeps its own code.
    return report(m_simulation.post(text(mailBoxName), text(message)), errorCode);
}

vlmExtAppsPhysicalLayer::MailBox_ptr ExtAppsServant::getMailBoxSIOR(const char *mailBoxName, CORBA::ULong &errorCode)
{
    ErrorCode error = ERR_NONE;
    // The outcome arrives in `error` and the reference as the result. The returned _ptr passes to
    // the broker, which releases it after sending the reply.
    vlmExtAppsPhysicalLayer::MailBox_ptr reference = m_simulation.mailBoxReference(text(mailBoxName), error);
    report(error, errorCode);
    return reference;
}

CORBA::Boolean ExtAppsServant::subscribe(const char *subscriptionName, const char *callBackSIOR,
                                         CORBA::ULong &errorCode)
{
    return report(m_simulation.callbacks().subscribe(text(subscriptionName), text(callBackSIOR)), errorCode);
}

CORBA::Boolean ExtAppsServant::unsubscribe(const char *subscriptionName, const char *callBackSIOR,
                                           CORBA::ULong &errorCode)
{
    return report(m_simulation.callbacks().unsubscribe(text(subscriptionName), text(callBackSIOR)), errorCode);
}

CORBA::ULong ExtAppsServant::requestOneShotTimer(CORBA::ULongLong delay, const char *callBackSIOR,
                                                 CORBA::ULong &errorCode)
{
    ErrorCode error = ERR_NONE;
    // The `false` asks for a single expiry. Both kinds of timer go through requestTimer, and
    // cancelTimer takes the id of either.
    const std::uint32_t id = m_simulation.callbacks().requestTimer(delay, false, text(callBackSIOR), error);
    report(error, errorCode);
    return id;
}

CORBA::ULong ExtAppsServant::requestPeriodicTimer(CORBA::ULongLong period, const char *callBackSIOR,
                                                  CORBA::ULong &errorCode)
{
    ErrorCode error = ERR_NONE;
    // The `true` makes the timer repeat, with `period` in the place of the delay.
    const std::uint32_t id = m_simulation.callbacks().requestTimer(period, true, text(callBackSIOR), error);
    report(error, errorCode);
    return id;
}

CORBA::Boolean ExtAppsServant::cancelTimer(CORBA::ULong timerId, CORBA::ULong &errorCode)
{
    // The callbacks answer only yes or no, so a refusal is turned into ERR_UNKNOWN_NAME, code 1.
    return report(m_simulation.callbacks().cancelTimer(timerId) ? ERR_NONE : ERR_UNKNOWN_NAME, errorCode);
}

CORBA::ULongLong ExtAppsServant::getCurrentTime(CORBA::ULong &errorCode)
{
    report(ERR_NONE, errorCode);
    return m_simulation.host().clock().now();
}

CORBA::Boolean ExtAppsServant::createMailBox(const char *mailBoxName, const char *handlerSIOR,
                                             CORBA::ULong creationValue, CORBA::ULong &errorCode)
{
    return report(m_simulation.createMailBox(text(mailBoxName), text(handlerSIOR), creationValue), errorCode);
}

CORBA::Boolean ExtAppsServant::destroyMailBox(const char *mailBoxName, CORBA::ULong &errorCode)
{
    return report(m_simulation.destroyMailBox(text(mailBoxName)), errorCode);
}

CORBA::Boolean ExtAppsServant::createCommandProcessor(const char *processorName, const char *processorSIOR,
                                                      CORBA::ULong &errorCode)
{
    return report(m_simulation.processors().create(text(processorName), text(processorSIOR)), errorCode);
}

CORBA::Boolean ExtAppsServant::addCommandToProcessor(const char *processorName, const char *commandName,
                                                     CORBA::ULong commandNumber1, CORBA::ULong commandNumber2,
                                                     const char *commandText1, const char *commandText2,
                                                     CORBA::ULong &errorCode)
{
    // The values are matched to the members of Command by position: name, number1, number2, text1,
    // text2. Swapping two of the same type would still compile.
    const CommandProcessors::Command command{text(commandName), commandNumber1, commandNumber2, text(commandText1),
                                             text(commandText2)};
    return report(m_simulation.processors().addCommand(text(processorName), command), errorCode);
}

CORBA::Boolean ExtAppsServant::destroyCommandProcessor(const char *processorName, CORBA::ULong &errorCode)
{
    return report(m_simulation.processors().destroy(text(processorName)), errorCode);
}

vlmExtAppsPhysicalLayer::SimRunState ExtAppsServant::getSimRunState(CORBA::ULong &errorCode)
{
    report(ERR_NONE, errorCode);
    // The cast carries the number over unchanged, so the host's run states and the IDL enum must
    // keep the same values in the same order.
    return static_cast<vlmExtAppsPhysicalLayer::SimRunState>(m_simulation.host().runState());
}

char *ExtAppsServant::getCurrentCaller(CORBA::ULong &errorCode)
{
    report(ERR_NONE, errorCode);
    // get() returns a copy made under its lock. That temporary lives until the end of the
    // statement, long enough for string_dup to copy it; the broker frees the duplicate.
    return CORBA::string_dup(m_simulation.host().currentCaller().get().c_str());
}

char *ExtAppsServant::getSimControlRootSIOR(CORBA::ULong &errorCode)
{
    report(ERR_NONE, errorCode);
    return CORBA::string_dup(m_simulation.registrySIOR().c_str());
}

} // namespace nBoardSim
