#pragma once

// The remote questions of a token scan, put to many simulations' service registries at once.
//
// Each question has a short call time-out of its own and the questions run side by side, so any
// number of registries that accept a connection but never answer cost about one time-out per
// scan, not one each. A registry that does not answer in time is neither gone nor listed: the
// scan skips it for now and asks again next time (the simulation may be held in a debugger).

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
};

struct RegistryAnswer
{
    bool gone = false;    // the probe found no registry there (refused, no such object, bad SIOR)
    bool silent = false;  // a call timed out: skip for now, keep the token
    bool offers = false;  // the registry answered that it offers the service
};

// Asks every question, side by side, and returns the answers in the same order. Blocks until all
// are answered or timed out. Needs the broker started; never throws.
std::vector<RegistryAnswer> askRegistries(const std::vector<RegistryQuestion> &questions,
                                          std::uint32_t timeoutMs = SCAN_CALL_TIMEOUT_MS);

// Liveness probes made by all scans of the process so far.
std::uint64_t registryProbeCount();

} // namespace nVelmora
