// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The remote questions of a token scan, put to many simulations' service registries at once.
//
// Each question has a short call time-out of its own and the questions run side by side, so any
// number of registries that accept a connection but never answer cost about one time-out per
// scan, not one each. A registry that does not answer in time is neither gone nor listed: the
// scan skips it for now and asks again next time (the simulation may be held in a debugger). Nor is
// one that cannot be reached: only a definite answer makes a registry gone.

#include <cstdint>
#include <string>
#include <vector>

namespace nVelmora {

// About one second, so a scan that meets silent registries still ends within about that long.
constexpr std::uint32_t SCAN_CALL_TIMEOUT_MS = 1000;

struct RegistryQuestion
{
    std::string registrySior;
    bool probe = false;  // liveness probe first (the registry's _non_existent)
    std::string service; // when not empty, then: does the registry offer this service?
    std::string host;    // the token's host and process id, to tell a gone simulation from one out
    std::int32_t pid = 0; // of reach (see discovery/Reachability.h)
};

struct RegistryAnswer
{
    bool gone = false;    // definitely gone: refused by a reachable host, no such object, bad SIOR,
                          // or its process no longer exists on this host
    bool silent = false;  // no answer in time, or out of reach: skip for now, keep the token
    bool offers = false;  // the registry answered that it offers the service
};

// Asks every question, side by side, and returns the answers in the same order. Blocks until all
// are answered or timed out. Needs the broker started; never throws.
std::vector<RegistryAnswer> askRegistries(const std::vector<RegistryQuestion> &questions,
                                          std::uint32_t timeoutMs = SCAN_CALL_TIMEOUT_MS);

// Liveness probes made by all scans of the process so far.
std::uint64_t registryProbeCount();

} // namespace nVelmora
