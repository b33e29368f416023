// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The servant through which the simulation calls a CallBack. Included only where the bridge is
// created.

#include "extapps/ServantLifetime.h"
#include "extapps/Upcall.h"

#include "vlmExtAppsCallBackPhysicalLayer.hh"

#include <string>

namespace vlmExtAppsCallBackTransportLayer {

// Lives in the root adapter; the broker's servant base counts references from 1, and the target's
// destructor drops that last count. The target is not owned and outlives every upcall.
template <class Target>
class CallBack_serverbridge : public POA_vlmExtAppsCallBackPhysicalLayer::CallBack
{
public:
    explicit CallBack_serverbridge(Target *target) : m_target(target) {}
    CallBack_serverbridge(const CallBack_serverbridge &) = delete;
    CallBack_serverbridge &operator=(const CallBack_serverbridge &) = delete;

    std::string getSIOR() { return vlmExtApps::servant_detail::bridgeSIOR(this); }

    // Runs on a broker thread.
    void clearErrorCode() noexcept override { m_target->clearErrorCode(); }

    // Runs on a broker thread; the reply carries the callback's error code once it has returned.
    // An exception of the callback ends the call with a system exception (see runUpcall).
    void execute(CORBA::Long &errorCode) override
    {
        errorCode = vlmExtApps::runUpcall("execute", *m_target, [&] { m_target->execute(); });
    }

private:
    Target *m_target;
};

} // namespace vlmExtAppsCallBackTransportLayer
