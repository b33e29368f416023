// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Making a server bridge reachable and withdrawing it again, the same way for every local object
// that the simulation calls. Included only by the local objects' sources.

#include "discovery/Middleware.h"

#include <omniORB4/CORBA.h>

#include <string>

namespace vlmExtApps {
namespace servant_detail {

inline nVelmora::OwnerKey ownerKey(const void *owner)
{
    return reinterpret_cast<nVelmora::OwnerKey>(owner);
}

// Drops the servant's reference-map entry, deactivates it (waiting until no upcall on it runs any
// more) and drops the count the owner holds, which deletes the bridge. Never throws.
void withdrawBridge(PortableServer::ServantBase *bridge, const void *owner) noexcept;

// Starts the broker when needed, activates a freshly created bridge (count 1, held by its owner)
// and records its reference under the owner's address. A broker exception passes to the caller,
// with the bridge already deleted, so the owner's constructor fails cleanly.
template <typename Bridge>
Bridge *publishBridge(Bridge *bridge, const void *owner)
{
    try {
        nVelmora::activateServant(bridge);
    } catch (...) {
        bridge->_remove_ref();
        throw;
    }
    try {
        CORBA::Object_var reference = bridge->_this();
        nVelmora::rememberReference(ownerKey(owner), reference);
    } catch (...) {
        withdrawBridge(bridge, owner);
        throw;
    }
    return bridge;
}

// The SIOR of an active bridge; empty once it is withdrawn or when the broker is gone.
template <typename Bridge>
std::string bridgeSIOR(Bridge *bridge) noexcept
{
    if (!bridge)
        return std::string();
    try {
        CORBA::Object_var reference = bridge->_this();
        return nVelmora::objectToString(reference);
    } catch (...) {
        return std::string();
    }
}

} // namespace servant_detail
} // namespace vlmExtApps
