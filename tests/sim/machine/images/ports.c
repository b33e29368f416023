// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * ports: GPIO in and out, polled on a 1 ms timer interrupt.
 *
 *   port 2 bits 0..7  outputs, 0x00 at start; step to 0x01, 0x02, 0x03 ... (0xFF wraps to 0x00)
 *                     on each falling edge of port 0 bit 0
 *   port 3 bits 0..7  outputs mirroring the levels on port 4 bits 0..7; 0xFF at start (port 4
 *                     idle), then what each poll reads
 *   port 0 bit 0      input, idle high
 *   every other pin   input: the board sees 1 there
 *
 * Timer 0 interrupts every 1 ms (MR0 = 17999 with reset, VIC channel 4, from about 1 us after
 * reset); its handler reads port 0 then port 4 and writes port 2, then port 3, each only when its
 * value changed. Between interrupts the core idles. An edge is found against the level the poll
 * before read, high at start, so a low already posted at the first poll counts.
 *
 * A test sees, at power-on, pins(2) = 0xFFFFFF00 and pins(3) = 0xFFFFFFFF. After n falling edges
 * of port 0 bit 0 (each low and high posted in turn; the host holds each level until the firmware
 * has read it), pins(2) = 0xFFFFFF00 | n within 1 ms of simulated time. After port 4 takes
 * 0xFFFFFFxx, pins(3) = 0xFFFFFFxx within 1 ms.
 */
#include "images.h"

#define STEP_PORT 2
#define MIRROR_PORT 3
#define INPUT_PORT 0
#define INPUT_BIT (1u << 0)
#define MIRRORED_PORT 4
#define BYTE 0xFFu

static uint32_t input_before = INPUT_BIT;
static uint8_t steps;
static uint8_t mirrored = 0xFF;

static void IRQ_HANDLER poll(void)
{
    TIMER0->IR = TIMER_IR_MR0;
    const uint32_t input = GPIO(INPUT_PORT)->PIN;
    const uint8_t levels = (uint8_t)GPIO(MIRRORED_PORT)->PIN;

    if (input_before & ~input & INPUT_BIT) {
        ++steps;
        GPIO(STEP_PORT)->PIN = steps;
    }
    input_before = input;
    if (levels != mirrored) {
        mirrored = levels;
        GPIO(MIRROR_PORT)->PIN = mirrored;
    }
    VIC->Address = 0;
}

int main(void)
{
    port_output(STEP_PORT, BYTE, steps);
    port_output(MIRROR_PORT, BYTE, mirrored);

    VIC->VectAddr[VIC_CHANNEL_TIMER0] = (uint32_t)poll;
    VIC->IntEnable = 1u << VIC_CHANNEL_TIMER0;
    irq_enable();
    timer_start(TIMER0, COUNTS_PER_MS);
    idle_forever();
}
