// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HVNameServicePhysicalLayer.hh"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace nBoardSim {

// The simulation's name service: object names to SIORs ("vlmExtApps" is the ExtApps object).
class NameServiceServant : public POA_HVNameServicePhysicalLayer::NameService
{
public:
    void setObject(const std::string &name, const std::string &sior);

    // Broker threads.
    void clearErrorCode() override;
    // Empty text and ERR_UNKNOWN_NAME for a name that is not registered.
    char *getSIOR(const char *objectName, CORBA::Long &errorCode) override;
    // Replaces objectNames by the names that begin with selector (all for an empty one) and
    // returns their number.
    CORBA::ULong collectObjects(const char *selector, HVNameServicePhysicalLayer::StringList &objectNames,
                                CORBA::Long &errorCode) override;

private:
    std::mutex m_mutex;                          // guards m_objects
    std::map<std::string, std::string> m_objects; // name -> SIOR
    std::atomic<CORBA::Long> m_errorCode{0};      // the code of the last call
};

} // namespace nBoardSim
