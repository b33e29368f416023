#include "SRC/client/BridgeClaim.h"

#include "discovery/CorbaCall.h"
#include "discovery/GenericException.h"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"

#include "Velmora.hh"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bridgeclaim {

namespace {

const std::string NAME_PREFIX = "PinRelay.";
// A bridge that is alive answers the broker's existence question at once; one that does not
// answer within this time is held somewhere, not gone.
constexpr std::uint32_t PROBE_TIMEOUT_MS = 1000;

std::int32_t pidOf(const std::string &name)
{
    if (name.compare(0, NAME_PREFIX.size(), NAME_PREFIX) != 0 || name.size() == NAME_PREFIX.size())
        return 0;
    const std::string digits = name.substr(NAME_PREFIX.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return 0;
    return static_cast<std::int32_t>(std::atol(digits.c_str()));
}

bool namedObjectAlive(const std::string &registrySIOR, const std::string &name)
{
    try {
        CORBA::Object_var object = nVelmora::lookupService(registrySIOR, name);
        omniORB::setClientCallTimeout(object.in(), PROBE_TIMEOUT_MS);
        return nVelmora::isObjectAlive(object.in());
    } catch (...) {
        // Gone from the registry since it was listed, or the registry itself is gone.
        return false;
    }
}

} // namespace

std::int32_t findLiveBridge(const std::string &registrySIOR, std::int32_t ownPid)
{
    std::vector<std::string> names;
    if (!nVelmora::collectServiceNames(registrySIOR, names))
        return 0;
    for (const std::string &name : names) {
        const std::int32_t pid = pidOf(name);
        if (pid > 0 && pid != ownPid && namedObjectAlive(registrySIOR, name))
            return pid;
    }
    return 0;
}

bool stake(const std::string &registrySIOR, std::int32_t ownPid, const std::string &objectSIOR)
{
    const std::string name = NAME_PREFIX + std::to_string(ownPid);
    return nVelmora::nCorbaTransportLayer::runRemoteCall([&] {
               CORBA::Object_var object = nVelmora::stringToObject(registrySIOR);
               Velmora::ServiceRegistry_var registry = Velmora::ServiceRegistry::_narrow(object.in());
               if (CORBA::is_nil(registry.in()))
                   throw nVelmora::GenericException("not a service registry");
               CORBA::Object_var self = nVelmora::stringToObject(objectSIOR);
               registry->add(self.in(), name.c_str());
           }) == 0;
}

void reportAnotherBridge(std::int32_t pid)
{
    std::fprintf(stderr, "ERROR: another PinRelay (PID %d) is connected to this simulation.\n", static_cast<int>(pid));
    std::fflush(stderr);
}

} // namespace bridgeclaim
