// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/NameService.h"

#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"

namespace HVNameServiceTransportLayer {

using nVelmora::nCorbaTransportLayer::runRemoteCall;

NameService *NameService::fromSIOR(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    if (CORBA::is_nil(object.in()))
        return nullptr;
    HVNameServicePhysicalLayer::NameService_var narrowed;
    // Narrowing may have to ask the object itself, which can fail like any remote call.
    if (runRemoteCall([&] { narrowed = HVNameServicePhysicalLayer::NameService::_narrow(object.in()); }) != 0)
        return nullptr;
    // _narrow gives nil, not an exception, for an object of another interface, so the outcome
    // check above misses this case.
    if (CORBA::is_nil(narrowed.in()))
        return nullptr;
    // _retn gives up ownership to the constructor; passing in() instead would leave two owners
    // releasing one reference.
    return new NameService(narrowed._retn());
}

// Takes over the caller's reference without duplicating it; m_reference releases it on
// destruction.
NameService::NameService(HVNameServicePhysicalLayer::NameService_ptr reference) : m_reference(reference) {}

NameService::~NameService() = default;

std::string NameService::getSIOR(const std::string &objectName)
{
    std::string result;
    CORBA::Long code = 0;
    const std::int32_t outcome = runRemoteCall([&] {
        CORBA::String_var sior = m_reference->getSIOR(objectName.c_str(), code);
        // Copied inside the lambda because the String_var frees its text when the lambda ends.
        result = sior.in();
    });
    // The remote code counts only if the call completed: outcome 0 with code 7 stores 7, outcome
    // -2 stores -2.
    m_errorCode = outcome == 0 ? code : outcome;
    return outcome == 0 ? result : std::string();
}

std::uint32_t NameService::collectObjects(const std::string &selector, std::vector<std::string> &objectNames)
{
    HVNameServicePhysicalLayer::StringList names;
    names.length(static_cast<CORBA::ULong>(objectNames.size()));
    // The sequence element adopts a plain char* and frees it later, so each name needs its own
    // copy.
    for (CORBA::ULong i = 0; i < names.length(); ++i)
        names[i] = CORBA::string_dup(objectNames[i].c_str());
    CORBA::Long code = 0;
    CORBA::ULong result = 0;
    const std::int32_t outcome =
        runRemoteCall([&] { result = m_reference->collectObjects(selector.c_str(), names, code); });
    if (outcome != 0) {
        m_errorCode = outcome;
        return 0;
    }
    std::vector<std::string> reply;
    reply.reserve(names.length());
    for (CORBA::ULong i = 0; i < names.length(); ++i)
        reply.emplace_back(names[i].in());
    // names carried both request and reply; the caller's vector changes only here, once the whole
    // reply is converted.
    objectNames.swap(reply);
    m_errorCode = code;
    return result;
}

void NameService::clearErrorCode()
{
    m_errorCode = 0;
    // A oneway call brings no reply, so outcome 0 does not prove that the service has reset its
    // code.
    const std::int32_t outcome = runRemoteCall([&] { m_reference->clearErrorCode(); });
    if (outcome != 0)
        m_errorCode = outcome;
}

bool NameService::isAlive()
{
    return nVelmora::isObjectAlive(m_reference.in());
}

bool NameService::isAliveStrict()
{
    return nVelmora::isObjectAliveStrict(m_reference.in());
}

std::string NameService::getSIOR() const
{
    return nVelmora::objectToString(m_reference.in());
}

} // namespace HVNameServiceTransportLayer
