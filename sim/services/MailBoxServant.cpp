// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/MailBoxServant.h"

#include "sim/services/Simulation.h"

namespace nBoardSim {

// Forwards each post on this object to Simulation::post under the name fixed at construction,
// treating a null message as empty and keeping the resulting code.
MailBoxServant::MailBoxServant(Simulation &simulation, std::string name)
    : m_simulation(simulation), m_name(std::move(name))
{
}

void MailBoxServant::clearErrorCode()
{
    m_errorCode = 0;
}

void MailBoxServant::postMessage(const char *message, CORBA::ULong &errorCode)
{
    m_errorCode = m_simulation.post(m_name, message ? message : "");
    errorCode = m_errorCode;
}

} // namespace nBoardSim
