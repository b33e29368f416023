// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The running simulations a client can connect to: those whose service registry offers the name
// service, the most recently started first. Not locked: a list belongs to the thread that created
// it.

#include "discovery/NameService.h"
#include "discovery/SimulationTokenList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nVelmora {

class SimulationList
{
public:
    // Starts the broker and scans the token directory (at most about a second, however many
    // simulations do not answer).
    SimulationList(int requiredMajorVersion, std::uint32_t minimumMinorVersion);
    ~SimulationList();
    SimulationList(const SimulationList &) = delete;
    SimulationList &operator=(const SimulationList &) = delete;

    // Scans again; name services handed out before are deleted.
    void refresh();

    int count() const;
    // 0 when index is out of range.
    int pid(int index) const;
    // The simulation's name service, owned by the list and kept until the next refresh; null when
    // it cannot be reached (tried again on the next call).
    HVNameServiceTransportLayer::NameService *getNameService(int index);

    // Token values; empty text when index is out of range.
    std::string path(int index) const;
    std::string user(int index) const;
    std::string host(int index) const;
    std::string startTime(int index) const;
    std::string description(int index) const;
    std::string starterKey(int index) const;
    std::string registrySIOR(int index) const;

    // The first simulation whose starter key equals getStarterKey(); -1 when that is empty or
    // none matches.
    int findSimulationByStarterKey() const;

private:
    HVNameServiceTransportLayer::NameService *createNameService(int index);
    std::string value(int index, const char *key) const;

    std::unique_ptr<SimulationTokenList> m_tokens;
    // Wrappers created on demand, by simulation index; cleared whenever the list changes.
    std::map<int, std::unique_ptr<HVNameServiceTransportLayer::NameService>> m_nameServices;
};

} // namespace nVelmora
