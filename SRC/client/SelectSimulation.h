#pragma once

#include <cstdint>

namespace vlmExtApps {
class ExtAppsClient;
}

// The process's one session; set by selectSimulation and never deleted.
extern vlmExtApps::ExtAppsClient *g_extAppsClient;

// Exit code when the chosen simulation does not offer its external-application service.
constexpr int EXIT_NO_EXTAPPS_SERVICE = 2;

// Set to "1", the bridge writes "Connected to simulation (PID n, host h)." on standard error each
// time it has connected; the panel shows which simulation it serves. Unset, nothing is written.
constexpr const char *REPORT_CONNECTION_VARIABLE = "PINRELAY_REPORT_CONNECTION";

// Waits for a running simulation (with matchProcessId, for the one of that process id; else the
// list's first, the most recently started), connects to it and leaves g_extAppsClient started in direct
// callback mode; otherwise ends the process.
void selectSimulation(std::int32_t processId, bool matchProcessId);
