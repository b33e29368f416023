// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * What the test images share: the demo's register header and start-up code, a way to put the
 * words a test reads at fixed SRAM addresses, and three small helpers.
 */
#ifndef IMAGES_H
#define IMAGES_H

#include "board.h"

#include <stdint.h>

/* A variable in the first bytes of SRAM (0x40000000 on), zero at start; see images.ld. Each image
 * keeps its fixed words in one struct, so their order and addresses are the struct's. */
#define SRAM_FIXED __attribute__((section(".bss.fixed"), used))

/* Bits `bits` of `port` become outputs showing `value` (other bits of `value` do not matter). The
 * latch is written first, so the board sees the pins go straight to `value`. PIN writes reach
 * only these bits from now on. */
static inline void port_output(unsigned port, uint32_t bits, uint32_t value)
{
    GPIO(port)->MASK = ~bits;
    GPIO(port)->PIN = value;
    GPIO(port)->DIR = bits;
}

/* MR0 interrupts every `counts` peripheral clocks (MR0 = counts - 1 with reset), from now. */
static inline void timer_start(timer_regs_t *timer, uint32_t counts)
{
    timer->PR = 0;
    timer->MR[0] = counts - 1;
    timer->MCR = TIMER_MCR_INTERRUPT(0) | TIMER_MCR_RESET(0);
    timer->TCR = TIMER_TCR_ENABLE;
}

#define COUNTS_PER_MS (PCLK_HZ / 1000)

/* The core sleeps until an interrupt, handles it and sleeps again; with none enabled, for good. */
static inline void __attribute__((noreturn)) idle_forever(void)
{
    for (;;)
        PCON = PCON_IDLE;
}

#endif /* IMAGES_H */
