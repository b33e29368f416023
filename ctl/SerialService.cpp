// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SerialService.h"

#include "discovery/Middleware.h"
#include "discovery/SimulationList.h"


namespace ctl {

namespace {

constexpr int REQUIRED_MAJOR_VERSION = 1;
constexpr std::uint32_t MINIMUM_MINOR_VERSION = 0;
const char *const EXTAPPS_SERVICE_NAME = "vlmExtApps";

} // namespace

// Returns at the first listed simulation with this pid whose name service gives a nonempty SIOR. A
// pid that matches without one ends the search at once, so the two error texts tell a simulation
// that lacks the service from one that is not there. A null error is allowed.
std::string extAppsServiceOf(int pid, std::string *error)
{
    nVelmora::SimulationList list(REQUIRED_MAJOR_VERSION, MINIMUM_MINOR_VERSION);
    for (int i = 0; i < list.count(); ++i) {
        if (list.pid(i) != pid)
            continue;
        // A null name service and an empty SIOR both fall through to the same error below.
        if (HVNameServiceTransportLayer::NameService *names = list.getNameService(i)) {
            const std::string sior = names->getSIOR(EXTAPPS_SERVICE_NAME);
            if (!sior.empty())
                return sior;
        }
        if (error)
            *error = "the simulation (process id " + std::to_string(pid) + ") offers no vlmExtApps service";
        return {};
    }
    if (error)
        *error = "no simulation with process id " + std::to_string(pid) + " found";
    return {};
}

void endSerialSessions()
{
    nVelmora::stopMiddleware();
}

} // namespace ctl
