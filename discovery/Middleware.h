// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process's one object request broker and the few broker operations every other layer
// uses instead of calling omniORB directly.

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>

namespace nVelmora {

enum ShutdownMode
{
    AtExit = 0,      // shutdown(true), destroy, no pause
    Orderly = 1,     // shutdown(true), destroy, 400 ms pause
    DestroyOnly = 2, // destroy, 400 ms pause
    Abandon = 3      // forget the handles without any broker call
};

// Lazy and idempotent: only the first call starts the broker (call time-out 15000 ms).
void startMiddleware();
// Orderly shutdown if started; a later startMiddleware starts a new broker.
void stopMiddleware();

// Starts the broker; ends the process with "FATAL ERROR: Unable to initialize middleware!" (status
// -1) when the broker cannot be created or rejects its settings. Listens on loopback unless the user
// configured an endpoint (ORBendPoint in the environment, or endPoint in the omniORB configuration
// file named by OMNIORB_CONFIG, else /etc/omniORB.cfg).
void initMiddleware(std::uint32_t callTimeoutMs);
void shutdownMiddleware(int mode);

// The stored handles, not duplicated; nil when not started.
CORBA::ORB_ptr getOrb();
PortableServer::POA_ptr getRootPoa();

void setCallTimeout(std::uint32_t ms);

// Empty when the broker is not started.
std::string objectToString(CORBA::Object_ptr object);
// Owned by the caller; nil for malformed or unconvertible text, never throws.
CORBA::Object_ptr stringToObject(const std::string &sior);

// Remote liveness probes; never throw. A call time-out counts as alive for isObjectAlive only.
// Every call, also one that opens a new connection, is bounded by its call time-out.
bool isObjectAlive(CORBA::Object_ptr object);
bool isObjectAliveStrict(CORBA::Object_ptr object);
// The broker's conversion exceptions pass to the caller; false when the broker is not started.
bool isSiorAlive(const std::string &sior);
bool isSiorAlive(const std::string &sior, std::uint32_t timeoutMs);
bool isSiorAliveStrict(const std::string &sior);
bool isSiorAliveStrict(const std::string &sior, std::uint32_t timeoutMs);

// activate_object on the root adapter; broker exceptions pass to the caller (BAD_INV_ORDER when
// the broker is not started).
void activateServant(PortableServer::Servant servant);
// Deactivates and waits until the adapter no longer knows the object; never throws.
void deactivateServant(PortableServer::Servant servant);

// Process-wide map from the address of an object that owns a servant to the servant's reference.
using OwnerKey = std::uintptr_t;
void rememberReference(OwnerKey owner, CORBA::Object_ptr reference);
// A duplicate owned by the caller, or nil.
CORBA::Object_ptr recallReference(OwnerKey owner);
void forgetReference(OwnerKey owner);

// The broker's log function, called on its threads: lines "PID <pid> : <text>" go to ".corba_log" in
// the current directory.
void middlewareLog(const char *text);

} // namespace nVelmora
