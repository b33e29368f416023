// SPDX-License-Identifier: GPL-3.0-or-later
// The registry servant's local operations: registration of own servants and destruction.

#include "discovery/ServiceRegistry.h"
#include "discovery/ServiceRegistryClient.h"
#include "tests/discovery/common/BrokerTestSupport.h"

#include <gtest/gtest.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Whether the object still answers.
bool answers(CORBA::Object_ptr object)
{
    return isObjectAliveStrict(object);
}

} // namespace

TEST(RegistryServant, DestructionWarnsAboutRegisteredNamesOnOneLine)
{
    ActiveServant<FakeNameService> service;
    // Names to register, paired with the exact stderr text expected; "beta", "alpha" is reported
    // as "alpha beta", in name order. Without names the destructor must stay silent.
    const std::pair<std::vector<const char *>, std::string> cases[] = {
        {{}, ""},
        {{"beta", "alpha"},
         "Warning: nVelmora::ServiceRegistry has registered servants during destruction: alpha beta\n"},
    };
    for (const auto &[names, warning] : cases) {
        ServiceRegistry *registry = new ServiceRegistry;
        for (const char *name : names)
            registry->add(service.reference(), name);
        testing::internal::CaptureStderr();
        // This servant was never activated, so the count from new is the only one, and dropping it
        // runs the destructor while stderr is captured.
        registry->_remove_ref();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    }
}

TEST(RegistryServant, RegisteredServantIsDeactivatedByUnregister)
{
    ActiveServant<ServiceRegistry> registry;
    FakeNameService *service = new FakeNameService(std::map<std::string, std::string>{{"vlmExtApps", "IOR:ext"}});
    registry.servant().registerService("HVNameService", service);
    EXPECT_TRUE(isServiceAvailable(registry.sior(), "HVNameService"));
    // Fetched while the name still exists, so that the object itself can be asked again after the
    // name has gone.
    CORBA::Object_var reference = lookupService(registry.sior(), "HVNameService");
    EXPECT_TRUE(answers(reference.in()));

    registry.servant().unregisterService("HVNameService");
    registry.servant().unregisterService("HVNameService"); // absent now: nothing happens
    EXPECT_FALSE(isServiceAvailable(registry.sior(), "HVNameService"));
    // The held reference no longer answers, which shows that the object was deactivated and not
    // just its name removed.
    EXPECT_FALSE(answers(reference.in()));
    // The count from new still belongs to the test and is given up last.
    service->_remove_ref();
}

TEST(RegistryServant, ServantRegisteredByReferenceKeepsItsIdentity)
{
    ActiveServant<ServiceRegistry> registry;
    ActiveServant<FakeNameService> service;
    registry.servant().registerService("HVNameService", service.servant());
    CORBA::Object_var reference = lookupService(registry.sior(), "HVNameService");
    // The servant was already active, so registering it must publish that same object and not
    // activate it a second time under a new identity.
    EXPECT_TRUE(reference->_is_equivalent(service.reference()));

    // Removing the name only leaves the object running.
    registry.servant().removeName("HVNameService");
    EXPECT_FALSE(isServiceAvailable(registry.sior(), "HVNameService"));
    EXPECT_TRUE(answers(service.reference()));
}

TEST(RegistryServant, UnregisteringAnotherProcessesObjectOnlyRemovesTheName)
{
    ActiveServant<ServiceRegistry> registry;
    ClosedPort closed;
    // The reference points at a port of its own and has no servant here, so unregisterService
    // finds nothing to deactivate.
    CORBA::Object_var foreign = stringToObject(closed.sior("Foreign"));
    registry.servant().add(foreign.in(), "foreign");
    testing::internal::CaptureStderr();
    registry.servant().unregisterService("foreign");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: service foreign is not active in this process; only its name was removed\n");
    EXPECT_FALSE(isServiceAvailable(registry.sior(), "foreign"));
}
