// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/TransportMailBox.h"

#include "extapps/TransportCall.h"

#include "vlmExtAppsPhysicalLayer.hh"

namespace vlmExtAppsTransportLayer {

using nVelmora::nCorbaTransportLayer::runRemoteCall;

MailBox *MailBox::fromSIOR(const std::string &sior)
{
    // The reference arrives already owned, and the wrapper's destructor releases it. A nil one
    // never reaches the constructor, which keeps m_reference usable without checks.
    vlmExtAppsPhysicalLayer::MailBox_ptr reference =
        detail::narrowReachable<vlmExtAppsPhysicalLayer::MailBox>(sior);
    return CORBA::is_nil(reference) ? nullptr : new MailBox(reference);
}

MailBox::MailBox(vlmExtAppsPhysicalLayer::_objref_MailBox *reference) : m_reference(reference) {}

MailBox::~MailBox()
{
    CORBA::release(m_reference);
}

bool MailBox::isAlive()
{
    return nVelmora::isObjectAlive(m_reference);
}

bool MailBox::isAliveStrict()
{
    return nVelmora::isObjectAliveStrict(m_reference);
}

std::string MailBox::getSIOR()
{
    std::string sior;
    // A failure leaves sior empty and is not recorded in m_errorCode.
    runRemoteCall([&] { sior = nVelmora::objectToString(m_reference); });
    return sior;
}

void MailBox::clearErrorCode()
{
    m_errorCode = 0;
    // With no reply to a oneway call, there is no code to fetch, hence runRemoteCall rather than
    // keepOutcome.
    const std::int32_t failure = runRemoteCall([&] { m_reference->clearErrorCode(); });
    if (failure != 0)
        m_errorCode = failure;
}

bool MailBox::postMessage(const std::string &message)
{
    // The remote operation's outcome is only in the code: a reply carrying code 5 gives true here
    // and 5 from getErrorCode.
    return detail::keepOutcome(m_errorCode, [&](CORBA::ULong &code) {
        m_reference->postMessage(message.c_str(), code);
    });
}

} // namespace vlmExtAppsTransportLayer
