// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * compute_qemu: the compute image's kernel under QEMU, to compare instruction rates with the
 * board's core on the very same instructions (compute_kernel.c, built with the same flags).
 *
 *   qemu-system-arm -M versatilepb -semihosting -nographic -kernel compute_qemu.elf
 *
 * prints "compute: 2000 rounds, result 0xc4a10f00" (for the default COMPUTE_ROUNDS) on standard
 * output through semihosting, then exits with status 0 (see qemu_start.S).
 */
#include "compute_kernel.h"

#include <stdint.h>

#define SYS_WRITE0 0x04

static volatile uint32_t rounds_done;

/* An ARM semihosting call: QEMU serves it and goes on after the svc. */
static void semihosting(uint32_t operation, const void *argument)
{
    register uint32_t r0 __asm__("r0") = operation;
    register const void *r1 __asm__("r1") = argument;
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
}

static char *put_decimal(char *out, uint32_t value)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

static char *put_hex(char *out, uint32_t value)
{
    *out++ = '0';
    *out++ = 'x';
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = "0123456789abcdef"[(value >> shift) & 0xF];
    return out;
}

static char *put_text(char *out, const char *text)
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

int main(void)
{
    const uint32_t result = compute_kernel(&rounds_done);

    char line[64];
    char *out = put_text(line, "compute: ");
    out = put_decimal(out, rounds_done);
    out = put_text(out, " rounds, result ");
    out = put_hex(out, result);
    out = put_text(out, "\n");
    *out = '\0';
    semihosting(SYS_WRITE0, line);
    return 0;
}
