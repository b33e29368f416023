/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Start-up code: the exception vectors at address 0 and what runs from reset up to main().
 *
 * The core starts at address 0 in ARM state, supervisor mode, IRQ and FIQ masked. This code
 * gives the IRQ and supervisor modes their stacks (from the linker script), copies initialised
 * data from flash to SRAM, clears .bss and calls main() in supervisor mode with IRQs still
 * masked: main() sets up its interrupts first and then calls irq_enable().
 *
 * Only reset and IRQ have handlers. Every other exception loops on its vector, so a debugger (or
 * the host, which stops the core on an abort before it gets here) finds it at once.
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
        ldr     pc, [pc, #-0x120]       /* 0x18 IRQ: jump to the handler the VIC's Address gives */
        b       .                       /* 0x1C FIQ: none used */

        .text
        .type   reset, %function
reset:
        /* A stack for each mode that runs C: IRQ handlers and main(). */
        msr     cpsr_c, #(PSR_MODE_IRQ | PSR_I | PSR_F)
        ldr     sp, =__irq_stack_top
        msr     cpsr_c, #(PSR_MODE_SVC | PSR_I | PSR_F)
        ldr     sp, =__svc_stack_top

        /* Initialised data: from its place in flash to SRAM. The linker script keeps both ends
         * word aligned. */
        ldr     r0, =__data_load
        ldr     r1, =__data_start
        ldr     r2, =__data_end
1:      cmp     r1, r2
        ldrlo   r3, [r0], #4
        strlo   r3, [r1], #4
        blo     1b

        /* Zero-initialised data. */
        ldr     r1, =__bss_start
        ldr     r2, =__bss_end
        mov     r3, #0
2:      cmp     r1, r2
        strlo   r3, [r1], #4
        blo     2b

        /* main() may be ARM or Thumb code: bx picks the state from the address. */
        ldr     r0, =main
        mov     lr, pc
        bx      r0
        b       .                       /* main() does not return; should it, stay here */
        .size   reset, . - reset

/* void irq_enable(void): ARM code, since Thumb code has no access to the CPSR. */
        .global irq_enable
        .type   irq_enable, %function
irq_enable:
        mrs     r0, cpsr
        bic     r0, r0, #PSR_I
        msr     cpsr_c, r0
        bx      lr
        .size   irq_enable, . - irq_enable
