// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a simulation that did not answer is gone, or only out of reach. A failed connection
// alone does not tell: omniORB reports a refused connection and an unreachable network alike.
// Only a definite answer counts as gone: the simulation's process no longer exists on this host,
// or its host refuses a connection to every endpoint of the object. An unreachable network or
// host, a connection that takes too long and anything else leave the simulation alive, so that a
// link outage never costs a live simulation its token or its bridge.

#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace nVelmora {

enum class Liveness
{
    Alive,  // answered that it exists
    Silent, // no answer in time, or out of reach: ask again later
    Gone    // a definite answer that it is gone
};

// The simulation that announced itself with this host name and process id runs on this host and
// its process no longer exists. False for another host, a process that exists and anything unsure.
bool processGoneHere(const std::string &host, std::int32_t pid);

// Every TCP endpoint of the object's reference refuses a connection within `wait`: its host is
// reachable and nothing listens there. False when one connects, does not answer in time, cannot
// be reached, or the reference names no endpoint.
bool endpointsRefuse(CORBA::Object_ptr object, std::chrono::milliseconds wait);

// One of the two above; host and pid are those of the token of the object's simulation (empty and
// 0 when not known, which leaves the endpoint check alone).
bool definitelyGone(CORBA::Object_ptr object, const std::string &host, std::int32_t pid,
                    std::chrono::milliseconds wait);

// The existence question to the object, with its own call time-out; a failure is looked at with
// definitelyGone. Needs the broker started (Silent without); never throws.
Liveness probeLiveness(const std::string &sior, std::uint32_t timeoutMs, const std::string &host, std::int32_t pid);

// Whether an exception of a call that had a time-out means only that the time-out expired.
bool timedOut(const CORBA::SystemException &e);

} // namespace nVelmora
