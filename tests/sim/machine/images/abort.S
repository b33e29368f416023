/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * abort: a read where nothing is mapped.
 *
 * Its own vectors, no start-up code and no stack: at reset it makes port 2 bits 0..7 outputs
 * showing 0xAA (latch first: pins(2) goes from 0xFFFFFFFF straight to 0xFFFFFFAA), then the word
 * load at address 0x00000100 reads 0x80000000, outside flash, SRAM and every register range.
 *
 * A test sees pins(2) = 0xFFFFFFAA and the core stopped with an error naming the address
 * 0x80000000 and the program counter 0x00000100. The data abort vector is a branch to itself,
 * so a core that took the abort instead would hang there (pc 0x00000010).
 */
#include "board.h"

        .syntax unified
        .arm

        .section .vectors, "ax", %progbits
        .global _start
_start:
        b       reset                   /* 0x00 reset */
        b       .                       /* 0x04 undefined instruction */
        b       .                       /* 0x08 software interrupt */
        b       .                       /* 0x0C prefetch abort */
        b       .                       /* 0x10 data abort */
        b       .                       /* 0x14 reserved */
        b       .                       /* 0x18 IRQ: none enabled */
        b       .                       /* 0x1C FIQ */

reset:
        ldr     r0, =GPIO_PORT_BASE(2)
        mov     r1, #0xAA
        str     r1, [r0, #GPIO_SET_OFFSET]
        mov     r1, #0xFF
        str     r1, [r0, #GPIO_DIR_OFFSET]
        mov     r2, #0x80000000
        b       bad_read
        .ltorg

        /* At a fixed address, for the test to name. */
        .org    0x100
        .global bad_read
bad_read:
        ldr     r3, [r2]
        b       .                       /* not reached */
