// SPDX-License-Identifier: GPL-3.0-or-later
// PinRelay: relays the five fast GPIO ports between a running board simulation and the front
// panel, as text lines on standard input and output.

#include "SRC/client/BridgeEnd.h"
#include "SRC/client/CommandLine.h"
#include "SRC/client/DigitalOutHandlers.h"
#include "SRC/client/InputItemReader.h"
#include "SRC/client/InputLevels.h"
#include "SRC/client/InputRelay.h"
#include "SRC/client/PortLines.h"
#include "SRC/client/SimulationChoice.h"
#include "SRC/client/SimulationLink.h"
#include "SRC/client/TestGate.h"

#include <optional>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (const std::optional<int> exitCode = pinrelay::handleCommandLine({argv + 1, argv + argc}))
        return *exitCode;
    // Checked first: an unusable choice ends the bridge before anything starts.
    const pinrelay::SimulationWanted wanted = pinrelay::configuredSimulation();

    int exitCode = 0;
    {
        DigitalOutHandler0 handler0;
        DigitalOutHandler1 handler1;
        DigitalOutHandler2 handler2;
        DigitalOutHandler3 handler3;
        DigitalOutHandler4 handler4;
        vlmExtApps::RemoteMessageHandler *handlers[pinrelay::PORT_COUNT] = {&handler0, &handler1, &handler2,
                                                                            &handler3, &handler4};

        // Waits for a simulation, connects, creates the output mailboxes and opens the input ones;
        // until then no input is read.
        InputLevels levels;
        SimulationLink link(levels, handlers);
        exitCode = link.connect(wanted);
        if (exitCode == 0) {
            // From here on a simulation that goes away is replaced by the next one, while input is read.
            link.startWatching();
            pinrelay::InputItemReader reader(STDIN_FILENO);
            // Both ends of the input, the terminator and the panel closing our input, end the bridge alike.
            pinrelay::relayInput(reader, [&](const pinrelay::PortInput &input) { levels.relay(input.port, input.value); });
        }
        link.stop();
        // The session stays registered with the simulation, which may still notify it of a step
        // or deliver into an output mailbox: the broker ends first, once what runs on its threads
        // is over, so that nothing reaches the objects above when they go.
        testgate::pass("teardown");
        pinrelay::endMiddleware(exitCode);
    }
    testgate::pass("exit");
    return exitCode;
}
