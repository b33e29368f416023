#include "SRC/client/SimulationWatch.h"

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"

namespace {
constexpr std::uint32_t PROBE_TIMEOUT_MS = 1000;

// lenient: a question that gets no answer in time counts as alive.
bool alive(const std::string &sior, bool lenient)
{
    try {
        return lenient ? nVelmora::isSiorAlive(sior, PROBE_TIMEOUT_MS) : nVelmora::isSiorAliveStrict(sior, PROBE_TIMEOUT_MS);
    } catch (...) {
        return false;
    }
}
} // namespace

SimulationWatch::SimulationWatch(const std::string &registrySIOR) : m_sior(registrySIOR)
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
    // A refused connection is final, but a connection broken in mid-call deserves a second look.
    return !alive(m_sior, true) && !alive(m_sior, true);
}

SimulationWatch::Look SimulationWatch::look() const
{
    if (alive(m_sior, false))
        return Look::Answered;
    return alive(m_sior, true) ? Look::Silent : Look::Gone;
}
