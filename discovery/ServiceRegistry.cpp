// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/ServiceRegistry.h"

#include "discovery/Middleware.h"
#include "discovery/ProcessIdentity.h"

#include <cstdio>
#include <unistd.h>

namespace nVelmora {

namespace {

// The version and description constants are text because token values are strings; readers turn
// the versions back into numbers with atoi.
const char *const MAJOR_VERSION = "1";
const char *const MINOR_VERSION = "0";
const char *const DESCRIPTION = "Stratavis simulator";

// The process's one registry; only the process registry functions change it.
ServiceRegistry *g_processRegistry = nullptr;
Mutex g_processRegistryLock; // guards g_processRegistry

} // namespace

ServiceRegistry::ServiceRegistry() = default;

ServiceRegistry::~ServiceRegistry()
{
    MutexGuard lock(m_lock);
    // Names left here are only reported; their servants stay active. The map's destructor then
    // releases the references. With "a" and "b" left, the line ends in "destruction: a b".
    if (!m_services.empty()) {
        std::string line = "Warning: nVelmora::ServiceRegistry has registered servants during destruction:";
        for (const auto &entry : m_services)
            line += " " + entry.first;
        line += "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// Runs on a broker thread.
CORBA::Boolean ServiceRegistry::isAvailable(const char *name)
{
    MutexGuard lock(m_lock);
    // The null test comes first because building the std::string key from a null pointer is
    // undefined.
    return name && m_services.count(name) != 0;
}

// Runs on a broker thread.
CORBA::Object_ptr ServiceRegistry::lookup(const char *name)
{
    MutexGuard lock(m_lock);
    if (!name)
        return CORBA::Object::_nil();
    const auto it = m_services.find(name);
    if (it == m_services.end())
        return CORBA::Object::_nil();
    // The caller releases what it receives, so it needs a count of its own; handing out the map's
    // reference would leave the entry dangling.
    return CORBA::Object::_duplicate(it->second.in());
}

// Runs on a broker thread.
void ServiceRegistry::add(CORBA::Object_ptr obj, const char *name)
{
    MutexGuard lock(m_lock);
    if (CORBA::is_nil(obj) || !name)
        return;
    // The caller keeps ownership of obj, while the Object_var in the map takes over the pointer
    // assigned to it, hence the duplicate. Nothing is activated here, so obj may live in another
    // process; unregisterService allows for that.
    m_services[name] = CORBA::Object::_duplicate(obj);
}

// Runs on a broker thread.
void ServiceRegistry::collectKeys(Velmora::StringList_out keys)
{
    MutexGuard lock(m_lock);
    // Held in a _var so that the list is freed if an allocation below throws. With no services the
    // caller still gets a list, of length 0.
    Velmora::StringList_var names = new Velmora::StringList;
    // The length must be set before the elements are assigned. The lock is held throughout, so the
    // map cannot grow past it during the loop.
    names->length(static_cast<CORBA::ULong>(m_services.size()));
    CORBA::ULong i = 0;
    for (const auto &entry : m_services)
        names[i++] = CORBA::string_dup(entry.first.c_str());
    keys = names._retn();
}

void ServiceRegistry::registerService(const std::string &name, PortableServer::Servant servant)
{
    MutexGuard lock(m_lock);
    PortableServer::POA_ptr poa = getRootPoa();
    // The adapter takes its own reference to the servant; the caller keeps the one it had and
    // still has to give it back.
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    m_services[name] = poa->id_to_reference(id.in());
}

void ServiceRegistry::registerService(const std::string &name, PortableServer::ServantBase &servant)
{
    MutexGuard lock(m_lock);
    // The right side runs before the map is touched, so an adapter exception leaves no nil entry
    // under name and an earlier entry stays as it was.
    m_services[name] = getRootPoa()->servant_to_reference(&servant);
}

void ServiceRegistry::unregisterService(const std::string &name)
{
    MutexGuard lock(m_lock);
    const auto it = m_services.find(name);
    if (it == m_services.end())
        return;
    // Erasing the entry releases the map's reference, so a second one is taken first for the
    // servant lookup below.
    CORBA::Object_var reference = CORBA::Object::_duplicate(it->second.in());
    m_services.erase(it);

    PortableServer::Servant servant = nullptr;
    try {
        servant = getRootPoa()->reference_to_servant(reference.in());
    } catch (const CORBA::Exception &) {
        // Added by another process, or already deactivated: there is nothing here to stop.
        std::fprintf(stderr, "WARNING: service %s is not active in this process; only its name was removed\n",
                     name.c_str());
        return;
    }
    deactivateServant(servant);
    // Gives back the reference that reference_to_servant added for its caller; without this the
    // servant would never be deleted.
    servant->_remove_ref();
}

void ServiceRegistry::removeName(const std::string &name)
{
    MutexGuard lock(m_lock);
    m_services.erase(name);
}

// Changes the token in memory only; a file already written keeps the old value until the next
// storeToken. The keys that publishToken fills are overwritten there, but the type is not among
// them and survives.
void ServiceRegistry::setTokenValue(const std::string &key, const std::string &value)
{
    MutexGuard lock(m_lock);
    m_token.setValue(key, value);
}

void ServiceRegistry::publishToken(bool store)
{
    MutexGuard lock(m_lock);
    try {
        activateServant(this);
    } catch (const PortableServer::POA::ServantAlreadyActive &) {
        // Publishing again refreshes the token of the registry that is already reachable.
    }
    // The servant is active by now, so this gives the reference it is reachable under and
    // activates nothing new. It must precede the token values, since the SIOR entry is made from
    // it.
    m_self = getRootPoa()->servant_to_reference(this);

    m_token.setValue(TOKEN_KEY_REGISTRY_SIOR, objectToString(m_self.in()));
    m_token.setValue(TOKEN_KEY_PID, std::to_string(::getpid()));
    m_token.setValue(TOKEN_KEY_MAJOR_VERSION, MAJOR_VERSION);
    m_token.setValue(TOKEN_KEY_MINOR_VERSION, MINOR_VERSION);
    m_token.setValue(TOKEN_KEY_PATH, currentExecutablePath());
    m_token.setValue(TOKEN_KEY_USER, currentUserName());
    m_token.setValue(TOKEN_KEY_HOST, currentComputerName());
    m_token.setValue(TOKEN_KEY_START_TIME, currentLocalTimeText());
    m_token.setValue(TOKEN_KEY_DESCRIPTION, DESCRIPTION);
    m_token.setValue(TOKEN_KEY_STARTER_KEY, getStarterKey());
    if (store)
        storeToken();
}

// publishToken calls this with m_lock already held, so Mutex has to let the same thread lock it
// again.
void ServiceRegistry::storeToken()
{
    MutexGuard lock(m_lock);
    const std::string finalPath = writeSimulationToken(getTokenDirectory(), m_token);
    // An empty path means the temporary file could not be opened or written. An earlier token file
    // is then untouched, and its path is kept so that withdrawRegistry can still delete it.
    if (!finalPath.empty())
        m_tokenFilePath = finalPath;
}

std::string ServiceRegistry::getSIOR() const
{
    MutexGuard lock(m_lock);
    if (CORBA::is_nil(m_self.in()))
        return std::string();
    return objectToString(m_self.in());
}

std::string ServiceRegistry::getTokenFilePath() const
{
    MutexGuard lock(m_lock);
    return m_tokenFilePath;
}

SimulationToken ServiceRegistry::getToken() const
{
    MutexGuard lock(m_lock);
    return m_token;
}

namespace {

// Shared by both public forms; a null type leaves the type entry out of the token.
// g_processRegistryLock is held to the end, so two threads cannot both create a registry.
ServiceRegistry *createRegistry(const std::string *type, bool store)
{
    MutexGuard lock(g_processRegistryLock);
    if (g_processRegistry) {
        std::fputs("WARNING: the process registry exists already; it is kept\n", stderr);
        return g_processRegistry;
    }
    startMiddleware();
    ServiceRegistry *registry = new ServiceRegistry;
    // Must come before publishToken, which may write the file: its name is built from the type,
    // host and process id. Type "abc" on host "h" with process id 12 gives the file prefix
    // followed by "abc.h.12"; without a type it is "sim.h.12".
    if (type)
        registry->setTokenValue(TOKEN_KEY_TYPE, *type);
    try {
        registry->publishToken(store);
    } catch (...) {
        deactivateServant(registry);
        // Gives back the creator's reference. g_processRegistry is still null at this point, so a
        // later call can try again.
        registry->_remove_ref();
        throw;
    }
    g_processRegistry = registry;
    return registry;
}

// Both callers hold g_processRegistryLock, so getProcessRegistry blocks until the running calls
// have ended and the file is deleted.
void withdrawRegistry(ServiceRegistry *registry)
{
    deactivateServant(registry);
    const std::string path = registry->getTokenFilePath();
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace

ServiceRegistry *createProcessRegistry(bool store)
{
    return createRegistry(nullptr, store);
}

ServiceRegistry *createProcessRegistry(const std::string &type, bool store)
{
    return createRegistry(&type, store);
}

ServiceRegistry *getProcessRegistry()
{
    MutexGuard lock(g_processRegistryLock);
    return g_processRegistry;
}

// The pointer stays set: getProcessRegistry keeps returning the withdrawn registry, and creating
// another is refused until destroyProcessRegistry has run.
void withdrawProcessRegistry()
{
    MutexGuard lock(g_processRegistryLock);
    if (g_processRegistry)
        withdrawRegistry(g_processRegistry);
}

void destroyProcessRegistry()
{
    MutexGuard lock(g_processRegistryLock);
    if (!g_processRegistry)
        return;
    withdrawRegistry(g_processRegistry);
    // The registry is deleted once its last reference is gone, so pointers obtained earlier from
    // getProcessRegistry must not be used after this.
    g_processRegistry->_remove_ref();
    g_processRegistry = nullptr;
}

} // namespace nVelmora
