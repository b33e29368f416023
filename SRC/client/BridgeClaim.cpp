// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/BridgeClaim.h"

#include "discovery/CorbaCall.h"
#include "discovery/GenericException.h"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"

#include "Velmora.hh"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace bridgeclaim {

namespace {

const std::string NAME_PREFIX = "PinRelay.";
// A bridge that is alive answers the broker's existence question at once; one that does not
// answer within this time is held somewhere, not gone.
constexpr std::uint32_t PROBE_TIMEOUT_MS = 1000;
// How long a bridge with a higher PID gets to see this one's name and give way, and how often
// this one looks whether it has gone.
constexpr auto RIVAL_GOING_TIME = std::chrono::seconds(3);
constexpr auto RIVAL_LOOK_PERIOD = std::chrono::milliseconds(100);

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

// The lowest PID of the live bridges other than ownPid; 0 when there is none.
std::int32_t lowestLiveBridge(const std::string &registrySIOR, std::int32_t ownPid)
{
    std::vector<std::string> names;
    if (!nVelmora::collectServiceNames(registrySIOR, names))
        return 0;
    std::int32_t lowest = 0;
    for (const std::string &name : names) {
        const std::int32_t pid = pidOf(name);
        if (pid > 0 && pid != ownPid && (lowest == 0 || pid < lowest) && namedObjectAlive(registrySIOR, name))
            lowest = pid;
    }
    return lowest;
}

} // namespace

std::int32_t findLiveBridge(const std::string &registrySIOR, std::int32_t ownPid)
{
    return lowestLiveBridge(registrySIOR, ownPid);
}

std::int32_t rivalAfterStaking(const std::string &registrySIOR, std::int32_t ownPid)
{
    const auto deadline = std::chrono::steady_clock::now() + RIVAL_GOING_TIME;
    for (;;) {
        const std::int32_t rival = lowestLiveBridge(registrySIOR, ownPid);
        if (rival == 0 || rival < ownPid || std::chrono::steady_clock::now() >= deadline)
            return rival;
        std::this_thread::sleep_for(RIVAL_LOOK_PERIOD);
    }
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
