// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * thumb: ARM and Thumb code calling each other. Built with -mthumb; the start-up code and the
 * interrupt handler are ARM code.
 *
 *   start-up (ARM) -> main (Thumb)              bx with the Thumb bit set in the address
 *   main (Thumb) -> irq_enable (ARM)            a linker stub switches to ARM and back
 *   timer handler (ARM) -> next_pattern (Thumb) a linker stub in; bx lr back
 *
 * main makes port 2 bits 0..7 outputs showing 0x10 (latch first: pins(2) goes from 0xFFFFFFFF
 * straight to 0xFFFFFF10) and starts timer 0, every 1 ms (MR0 = 17999 with reset, VIC channel
 * 4), then idles. Each interrupt counts at 0x40000000 and steps port 2 through 0x10, 0x11 ...
 * 0x1F and back to 0x10.
 *
 * A test sees, after k interrupts (k at 0x40000000, k = floor(t / 1 ms) at simulated time t),
 * pins(2) = 0xFFFFFF10 | (k % 16), one change every 1 ms. The ELF's main has the Thumb bit set
 * (an odd address), the handler not.
 */
#include "images.h"

#define PATTERN_PORT 2
#define PATTERN_FIRST 0x10u

static struct {
    volatile uint32_t interrupts; /* 0x40000000 */
} thumb_counts SRAM_FIXED;

static uint32_t pattern = PATTERN_FIRST;

/* Thumb code, called from the ARM handler; noinline keeps the call a real one. */
__attribute__((noinline)) void next_pattern(void)
{
    pattern = PATTERN_FIRST | ((pattern + 1) & 0xFu);
    GPIO(PATTERN_PORT)->PIN = pattern;
}

/* ARM code: IRQ_HANDLER asks for it. */
static void IRQ_HANDLER timer0_tick(void)
{
    TIMER0->IR = TIMER_IR_MR0;
    ++thumb_counts.interrupts;
    next_pattern();
    VIC->Address = 0;
}

int main(void)
{
    port_output(PATTERN_PORT, 0xFF, pattern);

    VIC->VectAddr[VIC_CHANNEL_TIMER0] = (uint32_t)timer0_tick;
    VIC->IntEnable = 1u << VIC_CHANNEL_TIMER0;
    irq_enable();
    timer_start(TIMER0, COUNTS_PER_MS);
    idle_forever();
}
