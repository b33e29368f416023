// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/SimulationList.h"

#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"

#include <cstdlib>

namespace nVelmora {

namespace {

const char *const NAME_SERVICE = "HVNameService";

} // namespace

SimulationList::SimulationList(int requiredMajorVersion, std::uint32_t minimumMinorVersion)
{
    // Comes first because the remote questions of the scan need a started broker.
    startMiddleware();
    m_tokens = std::make_unique<SimulationTokenList>(requiredMajorVersion, minimumMinorVersion);
    // Asked in the scan's own round of remote questions, so a registry that never answers costs
    // one short time-out there instead of a full call time-out here.
    m_tokens->requireService(NAME_SERVICE);
    refresh();
}

SimulationList::~SimulationList() = default;

void SimulationList::refresh()
{
    m_tokens->refresh(std::string());
    // The cache is keyed by index, and after a scan the same index may stand for another
    // simulation. Pointers from getNameService dangle from here on.
    m_nameServices.clear();
}

int SimulationList::count() const
{
    return static_cast<int>(m_tokens->count());
}

std::string SimulationList::value(int index, const char *key) const
{
    // Only negative values are caught here, as the cast would turn -1 into 4294967295; getValue
    // deals with an index past the end.
    if (index < 0)
        return std::string();
    return m_tokens->getValue(static_cast<unsigned>(index), key);
}

int SimulationList::pid(int index) const
{
    // atoi gives 0 for the empty text of an index out of range.
    return std::atoi(value(index, TOKEN_KEY_PID).c_str());
}

HVNameServiceTransportLayer::NameService *SimulationList::getNameService(int index)
{
    // Checked before the map is used, since operator[] would add an entry for an index that has no
    // simulation.
    if (index < 0 || index >= count())
        return nullptr;
    // A reference to the map's slot, so the wrapper made below is stored in place. The slot starts
    // as null and stays so after a failure, which makes the next call try again.
    std::unique_ptr<HVNameServiceTransportLayer::NameService> &cached = m_nameServices[index];
    if (!cached)
        cached.reset(createNameService(index));
    return cached.get();
}

// Returns a new wrapper that the caller must own, or null. An exception from the lookup or the
// conversion ends in runRemoteCall and leaves nameService null.
HVNameServiceTransportLayer::NameService *SimulationList::createNameService(int index)
{
    HVNameServiceTransportLayer::NameService *nameService = nullptr;
    nCorbaTransportLayer::runRemoteCall([&] {
        CORBA::Object_var object = m_tokens->lookupService(static_cast<unsigned>(index), NAME_SERVICE);
        nameService = HVNameServiceTransportLayer::NameService::fromSIOR(objectToString(object.in()));
    });
    return nameService;
}

std::string SimulationList::path(int index) const
{
    return value(index, TOKEN_KEY_PATH);
}

std::string SimulationList::user(int index) const
{
    return value(index, TOKEN_KEY_USER);
}

std::string SimulationList::host(int index) const
{
    return value(index, TOKEN_KEY_HOST);
}

std::string SimulationList::startTime(int index) const
{
    return value(index, TOKEN_KEY_START_TIME);
}

std::string SimulationList::description(int index) const
{
    return value(index, TOKEN_KEY_DESCRIPTION);
}

std::string SimulationList::starterKey(int index) const
{
    return value(index, TOKEN_KEY_STARTER_KEY);
}

std::string SimulationList::registrySIOR(int index) const
{
    return value(index, TOKEN_KEY_REGISTRY_SIOR);
}

int SimulationList::findSimulationByStarterKey() const
{
    const std::string key = getStarterKey();
    // A token is valid with an empty starter key, so an empty key here would match a simulation
    // that was started without one.
    if (key.empty())
        return -1;
    // The newest simulations come first, so among several with the same key the latest started
    // wins: keys "a", "k", "k" searched for "k" give 1.
    for (int i = 0; i < count(); ++i) {
        if (starterKey(i) == key)
            return i;
    }
    return -1;
}

} // namespace nVelmora
