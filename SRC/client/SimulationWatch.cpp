// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SimulationWatch.h"

#include "discovery/Middleware.h"
#include "discovery/Reachability.h"
#include "discovery/ServiceRegistryClient.h"

#include "VelmoraSimControl.hh"

namespace {
constexpr std::uint32_t PROBE_TIMEOUT_MS = 1000;
} // namespace

SimulationWatch::SimulationWatch(const std::string &registrySIOR, const std::string &host, std::int32_t pid)
    : m_sior(registrySIOR), m_host(host), m_pid(pid)
{
    try {
        CORBA::Object_var control = nVelmora::lookupService(registrySIOR, "SimControl");
        m_sior = nVelmora::objectToString(control.in());
    } catch (...) {
        // Without a control service the registry tells as much.
    }
}

bool SimulationWatch::gone() const
{
    return look() == Look::Gone;
}

SimulationWatch::Look SimulationWatch::look() const
{
    // A time-out, a broken connection or an unreachable network is no answer: only a definite one
    // makes the simulation gone.
    switch (nVelmora::probeLiveness(m_sior, PROBE_TIMEOUT_MS, m_host, m_pid)) {
    case nVelmora::Liveness::Alive:
        return Look::Answered;
    case nVelmora::Liveness::Gone:
        return Look::Gone;
    case nVelmora::Liveness::Silent:
        break;
    }
    return Look::Silent;
}

std::string SimulationWatch::currentRegistry() const
{
    try {
        CORBA::Object_var object = nVelmora::stringToObject(m_sior);
        omniORB::setClientCallTimeout(object.in(), PROBE_TIMEOUT_MS);
        VelmoraSimControl::Server_var control = VelmoraSimControl::Server::_narrow(object.in());
        if (CORBA::is_nil(control.in()))
            return std::string();
        CORBA::String_var registry = control->getSimulationSIOR();
        return registry.in();
    } catch (...) {
        // Silent, gone or no control service: nothing to compare with.
        return std::string();
    }
}
