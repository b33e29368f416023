// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The servant through which the simulation calls a RemoteMessageHandler. Included only where the
// bridge is created.

#include "extapps/ServantLifetime.h"
#include "extapps/Upcall.h"

#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"

#include <string>

namespace vlmExtAppsMessageHandlerTransportLayer {

// Lives in the root adapter; the broker's servant base counts references from 1, and the target's
// destructor drops that last count. The target is not owned and outlives every upcall.
template <class Target>
class MessageHandler_serverbridge : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    explicit MessageHandler_serverbridge(Target *target) : m_target(target) {}
    MessageHandler_serverbridge(const MessageHandler_serverbridge &) = delete;
    MessageHandler_serverbridge &operator=(const MessageHandler_serverbridge &) = delete;

    std::string getSIOR() { return vlmExtApps::servant_detail::bridgeSIOR(this); }

    // Runs on a broker thread.
    void clearErrorCode() noexcept override { m_target->clearErrorCode(); }

    // Runs on a broker thread; the reply carries the handler's error code once it has returned.
    // An exception of the handler ends the call with a system exception (see runUpcall).
    void handleRawMessage(const char *message, CORBA::Long &errorCode) override
    {
        errorCode = vlmExtApps::runUpcall("handleRawMessage", *m_target, [&] {
            const std::string raw(message ? message : "");
            m_target->handleRawMessage(raw);
        });
    }

private:
    Target *m_target;
};

} // namespace vlmExtAppsMessageHandlerTransportLayer
