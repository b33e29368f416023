// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The compute image's kernel, built the same way for the board (compute.elf) and for QEMU's
 * versatilepb (compute_qemu.elf), so a benchmark compares the very same instructions.
 */
#ifndef COMPUTE_KERNEL_H
#define COMPUTE_KERNEL_H

#include <stdint.h>

/* Rounds of work: COMPUTE_ROUNDS at build time, a constant in flash (.rodata) that the kernel
 * reads with a volatile access, so the compiler cannot fold it and a benchmark may patch it in
 * the image (the symbol compute_rounds). */
extern const uint32_t compute_rounds;

/* Runs compute_rounds rounds, each the CRC-32 of 64 KiB, counting the rounds done in
 * *rounds_done as it goes; returns the CRC-32 of all the bytes. */
uint32_t compute_kernel(volatile uint32_t *rounds_done);

#endif /* COMPUTE_KERNEL_H */
