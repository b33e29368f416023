// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tokens of the token directory that belong to running simulations of the wanted protocol
// version. Each scan checks a rotating sample of them for liveness and deletes the token files
// of simulations that are gone; the tokens of simulations that do not answer in time stay. Not locked: a list belongs to the thread that created it.

#include "discovery/SimulationToken.h"

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace nVelmora {

class SimulationTokenList
{
public:
    SimulationTokenList(int requiredMajorVersion, std::uint32_t minimumMinorVersion);
    // Keeps only tokens whose "type" equals type.
    SimulationTokenList(int requiredMajorVersion, std::uint32_t minimumMinorVersion, const std::string &type);
    SimulationTokenList(const SimulationTokenList &) = delete;
    SimulationTokenList &operator=(const SimulationTokenList &) = delete;

    // From the next refresh on, a token is listed only when its registry offers the service; the
    // question is asked in the same round as the liveness probes.
    void requireService(const std::string &name);

    // Scans the token directory again. Tokens whose starter key equals starterKey (or, when it
    // is empty, getStarterKey()) are probed on every scan, the others in turn; all remote
    // questions run side by side, each with a time-out of about a second. A simulation that does
    // not answer in time is left off the list and its token kept. The list holds the most
    // recently published token first. Blocks for at most about one time-out; never throws.
    void refresh(const std::string &starterKey);

    unsigned count() const;
    // Empty text when index is out of range.
    std::string getValue(unsigned index, const std::string &key) const;
    // Queries of the token's registry; false or nil when index is out of range.
    bool isServiceAvailable(unsigned index, const std::string &name) const;
    // Throws as nVelmora::lookupService does.
    CORBA::Object_ptr lookupService(unsigned index, const std::string &name) const;
    bool collectServiceNames(unsigned index, std::vector<std::string> &names) const;
    // Drops a token from the list; its file stays.
    void remove(unsigned index);

    // Liveness probes made by all lists of the process so far.
    static std::uint64_t probeCount();

private:
    bool accepts(const SimulationToken &token) const;

    struct Entry
    {
        SimulationToken token;
        struct timespec published; // the token file's modification time
    };
    std::vector<Entry> m_tokens; // accepted tokens, most recently published first
    std::string m_requiredService;
    int m_requiredMajorVersion;
    std::uint32_t m_minimumMinorVersion;
    bool m_typeFilter;
    std::string m_type;
};

// The "registrySIOR" of the one live simulation whose starter key equals starterKey; empty text
// when there is none. Throws GenericException when two carry the key. Type may be empty.
std::string findRegistryByStarterKey(const std::string &starterKey, const std::string &type);
// The "registrySIOR" of the first simulation with that host and process id; empty text when
// there is none. Type may be empty.
std::string findRegistryByHostAndPid(const std::string &host, int pid, const std::string &type);

} // namespace nVelmora
