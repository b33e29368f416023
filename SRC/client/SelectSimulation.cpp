// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SelectSimulation.h"

#include "SRC/client/SimulationChoice.h"
#include "SRC/client/StandardOutput.h"
#include "SRC/client/StopSignal.h"
#include "discovery/SimulationList.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
constexpr int REQUIRED_MAJOR_VERSION = 1;
constexpr std::uint32_t MINIMUM_MINOR_VERSION = 0;
constexpr auto WAIT_PAUSE = std::chrono::milliseconds(200);
const char *const EXTAPPS_SERVICE_NAME = "vlmExtApps";

} // namespace

Selection selectSimulation(const pinrelay::SimulationWanted &wanted, StopSignal &stop, ChosenSimulation &chosen,
                           const std::function<bool()> &giveUp)
{
    const std::int32_t processId = wanted.processId;
    const bool matchProcessId = wanted.matchProcessId;
    auto list = std::make_unique<nVelmora::SimulationList>(REQUIRED_MAJOR_VERSION, MINIMUM_MINOR_VERSION);

    // With a process id to match, that simulation is waited for just as any one is without.
    const auto findEntry = [&] {
        for (int i = 0; i < list->count(); ++i) {
            if (!matchProcessId ||
                (list->pid(i) == processId && (wanted.host.empty() || list->host(i) == wanted.host)))
                return i;
        }
        return -1;
    };
    // The registry whose name service failed the last time: a failure counts only when the same
    // registry fails twice, since a simulation that restarts withdraws the one we scanned.
    std::string failedRegistry;
    bool warned = false;
    for (;;) {
        int selected = findEntry();
        if (selected < 0) {
            pinrelay::writeOpenText("Waiting for simulation to get ready.");
            for (;;) {
                if (stop.waitFor(WAIT_PAUSE) || (giveUp && giveUp()))
                    return Selection::Stopped;
                list->refresh();
                selected = findEntry();
                if (selected >= 0)
                    break;
                pinrelay::writeOpenText(".");
            }
            std::fputs("\n", stderr);
        }
        if (!matchProcessId && list->count() > 1 && !warned) {
            warned = true;
            std::fputs("WARNING: there seem to be multiple simulations running. GUI will connect to first "
                       "simulation it finds!\n",
                       stderr);
            // The list puts the most recently started simulation first.
            std::fprintf(stderr, "WARNING: connecting to the most recently started one (pid %d); set %s to choose.\n",
                         list->pid(selected), pinrelay::SIMULATION_PID_VARIABLE);
        }

        const std::string registry = list->registrySIOR(selected);
        const bool again = registry == failedRegistry;
        HVNameServiceTransportLayer::NameService *nameService = list->getNameService(selected);
        std::string extAppsSIOR;
        if (nameService)
            extAppsSIOR = nameService->getSIOR(EXTAPPS_SERVICE_NAME);
        if (!extAppsSIOR.empty()) {
            chosen.pid = list->pid(selected);
            chosen.host = list->host(selected);
            chosen.registrySIOR = registry;
            chosen.extAppsSIOR = extAppsSIOR;
            return Selection::Chosen;
        }
        if (again) {
            if (!nameService)
                std::fprintf(stderr, "ERROR: the name service of the simulation (pid %d) cannot be reached.\n",
                             list->pid(selected));
            else
                std::fprintf(stderr,
                             "ERROR: the simulation (pid %d) does not offer the service \"%s\" (name service error code %d).\n",
                             list->pid(selected), EXTAPPS_SERVICE_NAME, static_cast<int>(nameService->getErrorCode()));
            return Selection::NoService;
        }
        // Scan again: the registry may have been withdrawn by a restart since it was scanned.
        failedRegistry = registry;
        if (stop.waitFor(WAIT_PAUSE) || (giveUp && giveUp()))
            return Selection::Stopped;
        list->refresh();
    }
}
