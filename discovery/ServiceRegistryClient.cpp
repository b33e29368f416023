// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/ServiceRegistryClient.h"

#include "discovery/CorbaCall.h"
#include "discovery/GenericException.h"
#include "discovery/Middleware.h"

#include "Velmora.hh"

namespace nVelmora {

namespace {

// The broker is started on first use: a query must not fail only because nobody started it.
CORBA::ORB_ptr broker()
{
    startMiddleware();
    return getOrb();
}

// Nil when the text does not name a registry.
Velmora::ServiceRegistry_ptr registryOf(const std::string &registrySior)
{
    CORBA::Object_var object = broker()->string_to_object(registrySior.c_str());
    if (CORBA::is_nil(object.in()))
        return Velmora::ServiceRegistry::_nil();
    // Narrowing may itself ask the remote object for its type, so it can block or throw like any
    // call. Both users therefore call this function inside runRemoteCall.
    return Velmora::ServiceRegistry::_narrow(object.in());
}

} // namespace

bool isServiceAvailable(const std::string &registrySior, const std::string &name)
{
    bool available = false;
    nCorbaTransportLayer::runRemoteCall([&] {
        Velmora::ServiceRegistry_var registry = registryOf(registrySior);
        // The nil test short-circuits the call. If anything throws before the assignment,
        // available keeps its false, which is why the outcome of runRemoteCall is not needed.
        available = !CORBA::is_nil(registry.in()) && registry->isAvailable(name.c_str());
    });
    return available;
}

CORBA::Object_ptr lookupService(const std::string &registrySior, const std::string &name)
{
    // Does the steps of registryOf itself, because that function returns nil both for no object
    // and for an object of another type, and the two need different messages here.
    CORBA::Object_var object = broker()->string_to_object(registrySior.c_str());
    if (CORBA::is_nil(object.in()))
        throw GenericException("Root object not available");
    Velmora::ServiceRegistry_var registry = Velmora::ServiceRegistry::_narrow(object.in());
    if (CORBA::is_nil(registry.in()))
        throw GenericException("Root object is not of type service registry");
    CORBA::Object_var service = registry->lookup(name.c_str());
    if (CORBA::is_nil(service.in()))
        throw GenericException("Service " + name + " unavailable");
    // Passes the reference to the caller; returning service.in() would hand out one that the _var
    // releases on leaving.
    return service._retn();
}

bool collectServiceNames(const std::string &registrySior, std::vector<std::string> &names)
{
    // Names are gathered here first, so a failure halfway through cannot leave part of them in the
    // caller's list.
    std::vector<std::string> collected;
    const std::int32_t outcome = nCorbaTransportLayer::runRemoteCall([&] {
        Velmora::ServiceRegistry_var registry = registryOf(registrySior);
        // Thrown only to leave the lambda: runRemoteCall turns it into a non-zero outcome, the
        // same as a failed call.
        if (CORBA::is_nil(registry.in()))
            throw GenericException("not a service registry");
        Velmora::StringList_var keys;
        registry->collectKeys(keys.out());
        for (CORBA::ULong i = 0; i < keys->length(); ++i)
            collected.emplace_back(keys[i].in());
    });
    if (outcome != 0)
        return false;
    names.insert(names.end(), collected.begin(), collected.end());
    return true;
}

} // namespace nVelmora
