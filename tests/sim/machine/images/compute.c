// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * compute: a fixed amount of integer work, then the result on the ports; for benchmarks.
 *
 * Runs compute_kernel (compute_kernel.c: CRC-32 over compute_rounds rounds of 64 KiB, about
 * 459,000 instructions a round; COMPUTE_ROUNDS at build time, 2000 by default), counting the
 * rounds done at 0x40000000 as it goes. Then port 2 shows the CRC (all 32 bits outputs, latch
 * first: one change from 0xFFFFFFFF to the result), then port 3 shows 0xC0FFEE00 the same way,
 * the sign that it is done. Then the core idles for good, with no interrupt enabled.
 *
 * A test or benchmark waits for pins(3) = 0xC0FFEE00 and reads the result from pins(2): for
 * 2000 rounds 0xC4A10F00 (what compute_qemu.elf prints under QEMU), for other counts the CRC-32
 * of the kernel's 4 KiB block repeated 16 * rounds times. 2000 rounds are about 917.7 million
 * instructions, done 12.75 s of simulated time after reset; that count over the wall time is the
 * host's instruction rate, to compare with compute_qemu.elf under QEMU.
 */
#include "compute_kernel.h"
#include "images.h"

static struct {
    volatile uint32_t rounds_done; /* 0x40000000 */
} progress SRAM_FIXED;

int main(void)
{
    const uint32_t result = compute_kernel(&progress.rounds_done);
    port_output(2, 0xFFFFFFFF, result);
    port_output(3, 0xFFFFFFFF, 0xC0FFEE00);
    idle_forever();
}
