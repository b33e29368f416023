// SPDX-License-Identifier: GPL-3.0-or-later
// A client of the simulation that the test kills: it creates the output mailbox of port 2,
// registers for the control notifications, prints "ready ID" and waits to be killed.

#include "TestServants.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    try {
        simtest::SimConnection connection = simtest::connectToSimulation();
        auto *handler = new simtest::Active<simtest::RecordingHandler>();
        auto *client = new simtest::Active<simtest::RecordingClient>();
        CORBA::ULong errorCode = 0;
        if (!connection.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", handler->sior().c_str(), 10, errorCode))
            return 1;
        CORBA::Object_var reference = (*client)->_this();
        VelmoraSimControl::Client_var typed = VelmoraSimControl::Client::_narrow(reference.in());
        CORBA::Long id = 0;
        if (!connection.server->registerClient(typed.in(), "dead_client", "", "", id))
            return 1;
        std::printf("ready %d\n", static_cast<int>(id));
        std::fflush(stdout);
    } catch (...) {
        return 1;
    }
    for (;;)
        ::pause();
}
