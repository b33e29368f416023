/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * undefined: an undefined instruction.
 *
 * Its own vectors, no start-up code and no stack: at reset it makes port 2 bits 0..7 outputs
 * showing 0xBB (latch first: pins(2) goes from 0xFFFFFFFF straight to 0xFFFFFFBB), then executes
 * 0xE7F000F0 at address 0x00000100, an ARM encoding that is permanently undefined.
 *
 * A test sees pins(2) = 0xFFFFFFBB and the core stopped with an error naming the program counter
 * 0x00000100. The undefined instruction vector is a branch to itself: there is no handler, and a
 * core that took the exception instead would hang there (pc 0x00000004).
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
        mov     r1, #0xBB
        str     r1, [r0, #GPIO_SET_OFFSET]
        mov     r1, #0xFF
        str     r1, [r0, #GPIO_DIR_OFFSET]
        b       undefined_instruction
        .ltorg

        /* At a fixed address, for the test to name. */
        .org    0x100
        .global undefined_instruction
undefined_instruction:
        .word   0xE7F000F0
        b       .                       /* not reached */
