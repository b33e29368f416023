#include "SRC/client/RestartObserver.h"

#include <cstdio>

CRestartObserver::CRestartObserver(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session) {}

void CRestartObserver::terminateSession(bool &accept)
{
    accept = true;
    std::printf("Session terminated notification received.\n");
    std::fflush(stderr);
    std::fflush(stdout);
}
