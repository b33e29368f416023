// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * unknown_register: registers that nothing answers, inside the peripheral range.
 *
 * In this order, each a word access:
 *   1. writes 0x12345678 to 0xE0028000 (an APB block with no peripheral)
 *   2. reads 0xE0028000
 *   3. writes 0x000000A5 to 0xE01FC1C0 (system control's block, an offset without a register)
 *   4. reads 0xE01FC1C0
 *   5. stores the two values read at 0x40000000 and 0x40000004
 *   6. makes port 2 bits 0..7 outputs showing 0x55 (latch first: pins(2) goes from 0xFFFFFFFF
 *      straight to 0xFFFFFF55), the sign that it went on
 *   7. idles for good, with no interrupt enabled
 *
 * A test sees a warning for each of the two addresses, the core still running, pins(2) =
 * 0xFFFFFF55, and at 0x40000000 and 0x40000004 what the bus reads where nothing answers (0).
 */
#include "images.h"

#define NO_PERIPHERAL 0xE0028000
#define NO_SYSCTL_REGISTER (SYSCTL_BASE + 0x1C0)

static struct {
    volatile uint32_t no_peripheral;      /* 0x40000000 */
    volatile uint32_t no_sysctl_register; /* 0x40000004 */
} values_read SRAM_FIXED;

int main(void)
{
    reg32_t *const no_peripheral = (reg32_t *)NO_PERIPHERAL;
    reg32_t *const no_sysctl_register = (reg32_t *)NO_SYSCTL_REGISTER;

    *no_peripheral = 0x12345678;
    const uint32_t first = *no_peripheral;
    *no_sysctl_register = 0x000000A5;
    const uint32_t second = *no_sysctl_register;
    values_read.no_peripheral = first;
    values_read.no_sysctl_register = second;

    port_output(2, 0xFF, 0x55);
    idle_forever();
}
