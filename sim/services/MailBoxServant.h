// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vlmExtAppsPhysicalLayer.hh"

#include <atomic>
#include <string>

namespace nBoardSim {

class Simulation;

// The MailBox object of one named mailbox: posting into it is posting by name through ExtApps.
class MailBoxServant : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    MailBoxServant(Simulation &simulation, std::string name);

    // Broker threads.
    void clearErrorCode() override;
    void postMessage(const char *message, CORBA::ULong &errorCode) override;

    const std::string &name() const { return m_name; }

private:
    Simulation &m_simulation;
    const std::string m_name;
    std::atomic<CORBA::ULong> m_errorCode{0}; // the code of the last post
};

} // namespace nBoardSim
