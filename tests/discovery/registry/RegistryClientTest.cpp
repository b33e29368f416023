// SPDX-License-Identifier: GPL-3.0-or-later
// Registry queries by SIOR against a registry served by this process.

#include "discovery/GenericException.h"
#include "discovery/ServiceRegistry.h"
#include "discovery/ServiceRegistryClient.h"
#include "tests/discovery/common/BrokerTestSupport.h"

#include <gtest/gtest.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// The tests run a registry and two name services in this process but reach them through the
// broker, with the registry's SIOR as the handle given to the client functions. Names go in
// through addRemotely and are read back by lookupService, isServiceAvailable and
// collectServiceNames, over working and broken references. Each test that registers names removes
// them at its end, because a registry destroyed with names left in it writes a warning to stderr.
class RegistryClient : public testing::Test
{
protected:
    ActiveServant<ServiceRegistry> registry;
    ActiveServant<FakeNameService> serviceA;
    ActiveServant<FakeNameService> serviceB;

    // Registers through the remote operation, as another process would.
    void addRemotely(CORBA::Object_ptr object, const char *name)
    {
        CORBA::Object_var reference = stringToObject(registry.sior());
        Velmora::ServiceRegistry_var remote = Velmora::ServiceRegistry::_narrow(reference.in());
        remote->add(object, name);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> collected;
        // EXPECT and not ASSERT, since a fatal gtest assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(collectServiceNames(registry.sior(), collected));
        return collected;
    }
};

// Only GenericException becomes a text here; a CORBA exception leaves the helper and fails the
// calling test.
std::string lookupFailure(const std::string &sior, const std::string &name)
{
    try {
        CORBA::Object_var found = lookupService(sior, name);
    } catch (const GenericException &e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(RegistryClient, AddReplaceLookupAndCollect)
{
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(isServiceAvailable(registry.sior(), "A"));

    addRemotely(serviceA.reference(), "A");
    // A nil object must neither raise an error at the caller nor leave a name behind.
    addRemotely(CORBA::Object::_nil(), "nil is ignored");
    EXPECT_TRUE(isServiceAvailable(registry.sior(), "A"));
    EXPECT_FALSE(isServiceAvailable(registry.sior(), "nil is ignored"));
    CORBA::Object_var found = lookupService(registry.sior(), "A");
    EXPECT_TRUE(found->_is_equivalent(serviceA.reference()));

    // Adding a name that is already there replaces its object, so "A" is still listed once.
    addRemotely(serviceB.reference(), "A");
    found = lookupService(registry.sior(), "A");
    EXPECT_TRUE(found->_is_equivalent(serviceB.reference()));
    EXPECT_EQ(names(), std::vector<std::string>{"A"});

    addRemotely(serviceA.reference(), "c");
    addRemotely(serviceA.reference(), "B");
    std::vector<std::string> list = {"kept"};
    ASSERT_TRUE(collectServiceNames(registry.sior(), list));
    // The names went in as A, c, B and come out in name order, appended behind what the vector
    // already held.
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "A", "B", "c"}));

    registry.servant().removeName("A");
    registry.servant().removeName("B");
    registry.servant().removeName("c");
}

TEST_F(RegistryClient, LookupFailuresHaveTheirTexts)
{
    addRemotely(serviceA.reference(), "present");
    EXPECT_EQ(lookupFailure(nilSior(), "present"), "Root object not available");
    EXPECT_EQ(lookupFailure(serviceA.sior(), "present"), "Root object is not of type service registry");
    EXPECT_EQ(lookupFailure(registry.sior(), "HVNameService"), "Service HVNameService unavailable");
    // Names are compared with their case: "present" is registered, "Present" is not.
    EXPECT_EQ(lookupFailure(registry.sior(), "Present"), "Service Present unavailable");
    registry.servant().removeName("present");
}

TEST_F(RegistryClient, BrokerFailuresOfLookupPassThrough)
{
    ClosedPort closed;
    // The result goes into a _var so that a reference returned against expectation would still be
    // released.
    EXPECT_THROW(CORBA::Object_var o = lookupService("not a reference", "x"), CORBA::SystemException);
    EXPECT_THROW(CORBA::Object_var o = lookupService(closed.sior(), "x"), CORBA::SystemException);
}

TEST_F(RegistryClient, AvailabilityAndCollectionReportEveryFailureAsFalse)
{
    ClosedPort closed;
    addRemotely(serviceA.reference(), "A");
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"malformed", "IOR:zz"},
        {"not a reference", "simulation"},
        {"nil", nilSior()},
        {"another interface", serviceA.sior()},
        {"refused connection", closed.sior()},
    };
    for (const auto &[name, sior] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isServiceAvailable(sior, "A"));
        std::vector<std::string> list = {"kept"};
        EXPECT_FALSE(collectServiceNames(sior, list));
        // A failed collection must leave the caller's vector as it was.
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
    }
    registry.servant().removeName("A");
}
