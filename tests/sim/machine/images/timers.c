// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * timers: two periodic timer interrupts at different VIC priorities, counted in SRAM.
 *
 *   0x40000000  timer 0 interrupts handled: every 1 ms (MR0 = 17999 with reset), VIC channel 4,
 *               priority 1
 *   0x40000004  timer 1 interrupts handled: every 3 ms (MR0 = 53999 with reset), VIC channel 5,
 *               priority 2 (lower)
 *   port 1 bit 0  output, high at start; toggles on every 100th timer 0 interrupt: low at
 *               100 ms, high at 200 ms, and so on. Every other pin stays an input.
 *
 * Timer 0 starts first, timer 1 a few instructions later, both within about 2 us of reset; the
 * core idles between interrupts. So at simulated time t the counts are floor(t / 1 ms) and
 * floor(t / 3 ms), give or take those microseconds when t falls right on a multiple. A
 * checkpoint and restore anywhere goes on with the same counts, as if there had been none.
 */
#include "images.h"

#define TOGGLE_PORT 1
#define TOGGLE_BIT (1u << 0)
#define TOGGLE_EVERY 100 /* timer 0 interrupts */

static struct {
    volatile uint32_t timer0; /* 0x40000000 */
    volatile uint32_t timer1; /* 0x40000004 */
} counts SRAM_FIXED;

static uint32_t until_toggle = TOGGLE_EVERY;

static void IRQ_HANDLER timer0_tick(void)
{
    TIMER0->IR = TIMER_IR_MR0;
    ++counts.timer0;
    if (--until_toggle == 0) {
        until_toggle = TOGGLE_EVERY;
        if (GPIO(TOGGLE_PORT)->PIN & TOGGLE_BIT)
            GPIO(TOGGLE_PORT)->CLR = TOGGLE_BIT;
        else
            GPIO(TOGGLE_PORT)->SET = TOGGLE_BIT;
    }
    VIC->Address = 0;
}

static void IRQ_HANDLER timer1_tick(void)
{
    TIMER1->IR = TIMER_IR_MR0;
    ++counts.timer1;
    VIC->Address = 0;
}

int main(void)
{
    port_output(TOGGLE_PORT, TOGGLE_BIT, TOGGLE_BIT);

    VIC->VectAddr[VIC_CHANNEL_TIMER0] = (uint32_t)timer0_tick;
    VIC->VectPriority[VIC_CHANNEL_TIMER0] = 1;
    VIC->VectAddr[VIC_CHANNEL_TIMER1] = (uint32_t)timer1_tick;
    VIC->VectPriority[VIC_CHANNEL_TIMER1] = 2;
    VIC->IntEnable = (1u << VIC_CHANNEL_TIMER0) | (1u << VIC_CHANNEL_TIMER1);
    irq_enable();
    timer_start(TIMER0, COUNTS_PER_MS);
    timer_start(TIMER1, 3 * COUNTS_PER_MS);
    idle_forever();
}
