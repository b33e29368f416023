// PinRelay: relays the five fast GPIO ports between a running board simulation and the front
// panel, as text lines on standard input and output.

#include "SRC/client/CommandLine.h"
#include "SRC/client/DigitalOutHandlers.h"
#include "SRC/client/InputItemReader.h"
#include "SRC/client/InputRelay.h"
#include "SRC/client/PortLines.h"
#include "SRC/client/RestartObserver.h"
#include "SRC/client/SelectSimulation.h"
#include "SRC/client/SimulationChoice.h"
#include "extapps/ExtAppsClient.h"
#include "extapps/MailBoxClient.h"
#include "extapps/Message.h"

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const char *const OUTPUT_MAILBOXES[pinrelay::PORT_COUNT] = {
    "HARDWARE.FGPIO_0.DigitalOut", "HARDWARE.FGPIO_1.DigitalOut", "HARDWARE.FGPIO_2.DigitalOut",
    "HARDWARE.FGPIO_3.DigitalOut", "HARDWARE.FGPIO_4.DigitalOut"};

// Opened in this order; port 0 posts into its own mailbox first, then into the GPIO one.
const char *const INPUT_MAILBOXES[pinrelay::PORT_COUNT + 1] = {
    "HARDWARE.GPIO.DigitalIn",     "HARDWARE.FGPIO_0.DigitalIn", "HARDWARE.FGPIO_1.DigitalIn",
    "HARDWARE.FGPIO_2.DigitalIn", "HARDWARE.FGPIO_3.DigitalIn", "HARDWARE.FGPIO_4.DigitalIn"};

constexpr std::uint32_t OUTPUT_CREATION_VALUE = 10;

void reportMailBoxFailure(const char *name)
{
    std::fprintf(stderr, "\nFATAL ERRO: could not create %s mailbox.\n", name);
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> exitCode = pinrelay::handleCommandLine({argv + 1, argv + argc}))
        return *exitCode;
    pinrelay::selectConfiguredSimulation();
    vlmExtApps::ExtAppsClient *session = g_extAppsClient;

    // Lives for the whole process, like the session it observes.
    new CRestartObserver(session);

    DigitalOutHandler0 handler0;
    DigitalOutHandler1 handler1;
    DigitalOutHandler2 handler2;
    DigitalOutHandler3 handler3;
    DigitalOutHandler4 handler4;
    vlmExtApps::RemoteMessageHandler *handlers[pinrelay::PORT_COUNT] = {&handler0, &handler1, &handler2,
                                                                        &handler3, &handler4};

    // A previous run may have left its mailboxes in the simulation.
    for (const char *name : OUTPUT_MAILBOXES)
        session->destroyMailBox(name);
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port) {
        if (!session->createMailBox(OUTPUT_MAILBOXES[port], handlers[port], OUTPUT_CREATION_VALUE)) {
            reportMailBoxFailure(OUTPUT_MAILBOXES[port]);
            return -1;
        }
    }

    vlmExtApps::MailBoxClient *inputs[pinrelay::PORT_COUNT + 1] = {};
    for (int i = 0; i < pinrelay::PORT_COUNT + 1; ++i) {
        inputs[i] = session->openMailBox(INPUT_MAILBOXES[i]);
        if (!inputs[i]) {
            reportMailBoxFailure(INPUT_MAILBOXES[i]);
            return -1;
        }
    }
    vlmExtApps::MailBoxClient *gpioInput = inputs[0];
    vlmExtApps::MailBoxClient *const *portInputs = inputs + 1;

    pinrelay::InputItemReader reader(STDIN_FILENO);
    // Both ends of the input, the terminator and the panel closing our input, end the bridge alike.
    pinrelay::relayInput(reader, [&](const pinrelay::PortInput &input) {
        vlmExtApps::Message message;
        message << 4u << static_cast<unsigned int>(input.value);
        portInputs[input.port]->post(message);
        if (input.port == 0)
            gpioInput->post(message);
    });
    return 0;
}
