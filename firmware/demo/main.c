// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The demo firmware: the LED blinks at 1 Hz and the two digits show a hex counter that the tact
 * switches change; while a DIP switch is on, the digits show the DIP value instead.
 *
 *   LED            port 1 bit 18, 0 = lit
 *   digits         port 2 (left) and port 3 (right) bits 0..7, one bit per segment, 0 = lit:
 *                  bit 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left, 5 upper left,
 *                  6 middle, 7 point
 *   tact switches  port 0 bit 4 "1" and bit 5 "2" (active low), bit 6 "3" and bit 7 "4" (active
 *                  high)
 *   DIP switches   port 4 bits 0..7, 0 = on
 *
 * Everything happens in two interrupt handlers; in between, the core sleeps in idle mode.
 *   timer 0, every 500 ms  the LED toggles, unless "4" has stopped the blinking
 *   timer 1, every 1 ms    the switches are read: a falling edge of "1" counts up, of "2" counts
 *                          down, a rising edge of "3" resets the counter, of "4" stops or
 *                          starts the blinking (the LED keeps its state while stopped)
 * Each ends by bringing the ports up to date: only a port whose value changed is written, in
 * port order, so every change the board sees is a real one.
 */
#include "board.h"

#include <stdbool.h>
#include <stdint.h>

#define LED_PORT 1
#define LED_BIT (1u << 18)
#define LEFT_DIGIT_PORT 2
#define RIGHT_DIGIT_PORT 3
#define DIGIT_BITS 0xFFu
#define SEGMENT_POINT 0x80u

#define SWITCH_PORT 0
#define SWITCH_1 (1u << 4) /* active low: counts up */
#define SWITCH_2 (1u << 5) /* active low: counts down */
#define SWITCH_3 (1u << 6) /* active high: resets the counter */
#define SWITCH_4 (1u << 7) /* active high: stops and starts the blinking */
/* The levels with every switch released, as at power-on: a switch already held when the
 * firmware first looks counts as pressed then. */
#define SWITCHES_RELEASED (SWITCH_1 | SWITCH_2)
#define DIP_PORT 4

#define BLINK_HALF_PERIOD_MS 500
#define POLL_PERIOD_MS 1

/* Segments (1 = lit) of the hex digits 0 to F. */
static const uint8_t hex_segments[16] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07,
                                         0x7F, 0x6F, 0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71};

static uint8_t counter;
static bool blinking = true;
static bool led_lit = true;
static uint8_t dip_on;                        /* the DIP switches that are on, as 1 bits */
static uint32_t switches = SWITCHES_RELEASED; /* port 0 as last read */

/* Ports 1 to 3 as last written, as the board sees them (the pins we leave alone are inputs and
 * read high there). Start-up sets the latches high, so that is where they start. */
static uint32_t port_value[4] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

static void write_port(unsigned port, uint32_t value)
{
    if (value == port_value[port])
        return;
    GPIO(port)->PIN = value; /* MASK keeps this to our own pins */
    port_value[port] = value;
}

/* The ports from the state, in port order. */
static void show(void)
{
    const uint8_t shown = dip_on != 0 ? dip_on : counter;
    const uint8_t point = dip_on != 0 ? SEGMENT_POINT : 0;
    write_port(LED_PORT, led_lit ? ~LED_BIT : 0xFFFFFFFF);
    write_port(LEFT_DIGIT_PORT, ~(uint32_t)(hex_segments[shown >> 4] | point));
    write_port(RIGHT_DIGIT_PORT, ~(uint32_t)(hex_segments[shown & 0xF] | point));
}

/* Timer 0: half a period of the blink. */
static void IRQ_HANDLER blink_tick(void)
{
    TIMER0->IR = TIMER_IR_MR0;
    if (blinking)
        led_lit = !led_lit;
    show();
    VIC->Address = 0;
}

/* Timer 1: reads the switches, port 0 then port 4. */
static void IRQ_HANDLER poll_switches(void)
{
    TIMER1->IR = TIMER_IR_MR0;
    const uint32_t now = GPIO(SWITCH_PORT)->PIN;
    dip_on = (uint8_t)~GPIO(DIP_PORT)->PIN;

    const uint32_t falling = switches & ~now;
    const uint32_t rising = ~switches & now;
    switches = now;
    if (falling & SWITCH_1)
        ++counter;
    if (falling & SWITCH_2)
        --counter;
    if (rising & SWITCH_3)
        counter = 0;
    if (rising & SWITCH_4)
        blinking = !blinking;
    show();
    VIC->Address = 0;
}

/* The LED and digit pins become outputs, the others stay inputs. */
static void ports_init(void)
{
    static const struct {
        uint8_t port;
        uint32_t bits;
    } outputs[] = {{LED_PORT, LED_BIT}, {LEFT_DIGIT_PORT, DIGIT_BITS}, {RIGHT_DIGIT_PORT, DIGIT_BITS}};

    for (unsigned i = 0; i < sizeof outputs / sizeof outputs[0]; ++i) {
        gpio_port_regs_t *const gpio = GPIO(outputs[i].port);
        gpio->MASK = ~outputs[i].bits; /* PIN writes then change only these pins */
        gpio->SET = outputs[i].bits;   /* high before they drive: LED and segments dark */
        gpio->DIR = outputs[i].bits;
    }
}

/* An interrupt every `period_ms`: MR0 = N with reset gives a period of N + 1 counts. */
static void timer_start(timer_regs_t *timer, uint32_t period_ms)
{
    timer->PR = 0;
    timer->MR[0] = PCLK_HZ / 1000 * period_ms - 1;
    timer->MCR = TIMER_MCR_INTERRUPT(0) | TIMER_MCR_RESET(0);
    timer->TCR = TIMER_TCR_ENABLE;
}

int main(void)
{
    ports_init();
    show(); /* LED lit, "00" */

    VIC->VectAddr[VIC_CHANNEL_TIMER0] = (uint32_t)blink_tick;
    VIC->VectAddr[VIC_CHANNEL_TIMER1] = (uint32_t)poll_switches;
    VIC->IntEnable = (1u << VIC_CHANNEL_TIMER0) | (1u << VIC_CHANNEL_TIMER1);
    irq_enable();

    timer_start(TIMER0, BLINK_HALF_PERIOD_MS);
    timer_start(TIMER1, POLL_PERIOD_MS);

    for (;;)
        PCON = PCON_IDLE; /* sleeps until the next interrupt has been handled */
}
