// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/BridgeEnd.h"

#include "SRC/client/BridgeClaim.h"
#include "discovery/Middleware.h"

#include <cstdio>
#include <cstdlib>

namespace pinrelay {

// Chooses how the broker is stopped from the exit code; endProcess does this before it leaves.
void endMiddleware(int exitCode)
{
    if (exitCode == bridgeclaim::EXIT_ANOTHER_BRIDGE)
        nVelmora::stopMiddleware();
    else
        nVelmora::shutdownMiddleware(nVelmora::AtExit);
}

void endProcess(int exitCode)
{
    endMiddleware(exitCode);
    // _Exit need not flush stdio buffers, so pending output has to go out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

} // namespace pinrelay
