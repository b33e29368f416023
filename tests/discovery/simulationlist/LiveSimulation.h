// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A simulation as the scan sees it, served by the test process: a registry offering a name
// service, plus helpers to write token files that point at it.

#include "discovery/ServiceRegistry.h"
#include "tests/discovery/common/BrokerTestSupport.h"
#include "tests/discovery/common/TokenTestSupport.h"

namespace discoverytest {

class LiveSimulation
{
public:
    explicit LiveSimulation(bool offerNameService = true)
        : m_nameService(std::map<std::string, std::string>{{"vlmExtApps", "IOR:extapps"}})
    {
        if (offerNameService)
            m_registry.servant().add(m_nameService.reference(), "HVNameService");
    }
    ~LiveSimulation() { m_registry.servant().removeName("HVNameService"); }

    std::string registrySior() const { return m_registry.sior(); }
    ActiveServant<nVelmora::ServiceRegistry> &registry() { return m_registry; }
    ActiveServant<FakeNameService> &nameService() { return m_nameService; }

private:
    ActiveServant<nVelmora::ServiceRegistry> m_registry;
    ActiveServant<FakeNameService> m_nameService;
};

} // namespace discoverytest
