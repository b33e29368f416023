// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulation side of the service registry: the servant that maps service names to object
// references, the process's own token, and the process-wide registry.

#include "discovery/SimulationToken.h"
#include "support/Mutex.h"

#include "Velmora.hh"

#include <map>
#include <string>

namespace nVelmora {

// Reference counted: created with one reference that its creator gives back with _remove_ref();
// the root adapter holds another while the registry is active.
class ServiceRegistry : public POA_Velmora::ServiceRegistry, public PortableServer::RefCountServantBase
{
public:
    ServiceRegistry();
    // Warns on standard error about names still registered.
    ~ServiceRegistry() override;
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    // Remote operations; they run on broker threads and never fail.
    CORBA::Boolean isAvailable(const char *name) override;
    // A duplicate of the registered reference, or nil.
    CORBA::Object_ptr lookup(const char *name) override;
    // Stores a duplicate of obj under name, replacing an earlier one; a nil obj is ignored.
    void add(CORBA::Object_ptr obj, const char *name) override;
    // Every name, in byte order.
    void collectKeys(Velmora::StringList_out keys) override;

    // Activates servant on the root adapter and registers its new reference under name.
    // The adapter's exceptions (servant already active, ...) pass to the caller.
    void registerService(const std::string &name, PortableServer::Servant servant);
    // Registers the reference of a servant that may already be active (activated implicitly
    // otherwise).
    void registerService(const std::string &name, PortableServer::ServantBase &servant);
    // Removes name and deactivates its servant, waiting for its running calls; calls to the
    // registry queue behind it meanwhile. An absent name does nothing.
    void unregisterService(const std::string &name);
    // Removes name only; the object is left alone.
    void removeName(const std::string &name);

    void setTokenValue(const std::string &key, const std::string &value);
    // Activates the registry, fills its token and, with store set, writes the token file.
    void publishToken(bool store);
    // Writes the token file into the token directory; failures are reported on standard error.
    void storeToken();

    // The stringified reference of the registry (empty before publishToken).
    std::string getSIOR() const;
    // The token file written by storeToken; empty before.
    std::string getTokenFilePath() const;
    SimulationToken getToken() const;

private:
    mutable Mutex m_lock;                              // guards every member below
    SimulationToken m_token;                           // the process's own token
    std::string m_tokenFilePath;                       // final path of the stored token
    std::map<std::string, CORBA::Object_var> m_services; // registered services by name
    CORBA::Object_var m_self;                          // own reference once published
};

// Creates the process's registry, activates it and publishes its token (writing the file with
// store set). The process has at most one: a second call warns and returns the existing one.
ServiceRegistry *createProcessRegistry(bool store);
// As above, with the token's "type" set first; the type becomes part of the file name.
ServiceRegistry *createProcessRegistry(const std::string &type, bool store);
// A string literal must not silently choose the store flag form.
ServiceRegistry *createProcessRegistry(const char *type) = delete;
// The process's registry, or null.
ServiceRegistry *getProcessRegistry();
// Deactivates the registry (waiting for running calls) and deletes its token file.
void withdrawProcessRegistry();
// Withdraws the registry, gives back the process's reference to it and forgets it.
void destroyProcessRegistry();

} // namespace nVelmora
