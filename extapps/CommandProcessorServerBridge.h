// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The servant through which the simulation calls a RemoteCommandProcessor. Included only where the
// bridge is created.

#include "extapps/ServantLifetime.h"
#include "extapps/Upcall.h"

#include "vlmExtAppsCommandProcessorPhysicalLayer.hh"

#include <string>
#include <vector>

namespace vlmExtAppsCommandProcessorTransportLayer {

// Lives in the root adapter; the broker's servant base counts references from 1, and the target's
// destructor drops that last count. The target is not owned and outlives every upcall.
template <class Target>
class CommandProcessor_serverbridge : public POA_vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor
{
public:
    explicit CommandProcessor_serverbridge(Target *target) : m_target(target) {}
    CommandProcessor_serverbridge(const CommandProcessor_serverbridge &) = delete;
    CommandProcessor_serverbridge &operator=(const CommandProcessor_serverbridge &) = delete;

    std::string getSIOR() { return vlmExtApps::servant_detail::bridgeSIOR(this); }

    // Runs on a broker thread.
    void clearErrorCode() noexcept override { m_target->clearErrorCode(); }

    // Runs on a broker thread. The processor may change the list, also its length; the reply
    // carries the list as the processor left it. When the processor throws, the call ends with
    // a system exception (see runUpcall).
    char *doProcess(vlmExtAppsCommandProcessorPhysicalLayer::StringList &arguments,
                    CORBA::Long &errorCode) override
    {
        std::string result;
        errorCode = vlmExtApps::runUpcall("doProcess", *m_target, [&] {
            std::vector<std::string> list;
            list.reserve(arguments.length());
            for (CORBA::ULong i = 0; i < arguments.length(); ++i)
                list.emplace_back(arguments[i].in() ? arguments[i].in() : "");
            result = m_target->doProcess(list);
            vlmExtAppsCommandProcessorPhysicalLayer::StringList changed;
            changed.length(static_cast<CORBA::ULong>(list.size()));
            for (CORBA::ULong i = 0; i < changed.length(); ++i)
                changed[i] = list[i].c_str();
            arguments = changed;
        });
        return CORBA::string_dup(result.c_str());
    }

private:
    Target *m_target;
};

} // namespace vlmExtAppsCommandProcessorTransportLayer
