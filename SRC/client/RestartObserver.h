#pragma once

#include "extapps/CheckpointRestoreClient.h"

// The bridge's one checkpoint/restore participant: its presence keeps checkpointing enabled, and
// it reports the end of the session on standard output.
class CRestartObserver : public vlmExtApps::CheckpointRestoreClient
{
public:
    explicit CRestartObserver(vlmExtApps::ExtAppsClient *session);

    // Runs on a broker thread. Standard input is left alone: flushing it would block this thread
    // until the panel sends its next line.
    void terminateSession(bool &accept) override;
};
