// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the simulation in another process: serves a scripted ExtApps and MailBox, prints
// their SIORs ("EXTAPPS <sior>", "MAILBOX <sior>") and serves until its standard input closes.

#include "ScriptedPeer.h"

#include "discovery/Middleware.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    nVelmora::startMiddleware();
    ScriptedState state;
    ScriptedMailBox mailBox(state);
    nVelmora::activateServant(&mailBox);
    vlmExtAppsPhysicalLayer::MailBox_var mailBoxReference = mailBox._this();
    ScriptedExtApps extApps(state, mailBoxReference);
    nVelmora::activateServant(&extApps);
    CORBA::Object_var extAppsReference = extApps._this();

    std::printf("EXTAPPS %s\n", nVelmora::objectToString(extAppsReference).c_str());
    std::printf("MAILBOX %s\n", nVelmora::objectToString(mailBoxReference).c_str());
    std::fflush(stdout);

    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    nVelmora::deactivateServant(&extApps);
    nVelmora::deactivateServant(&mailBox);
    nVelmora::stopMiddleware();
    return 0;
}
