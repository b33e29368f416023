/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Start-up of compute_qemu.elf under qemu-system-arm -M versatilepb -semihosting: a stack,
 * .bss cleared (QEMU loads .data in place), main(), then ARM semihosting's SYS_EXIT with
 * ADP_Stopped_ApplicationExit, which ends QEMU with exit status 0.
 */
        .syntax unified
        .arm

        .equ    SYS_EXIT, 0x18
        .equ    ADP_STOPPED_APPLICATION_EXIT, 0x20026

        .section .text.start, "ax", %progbits
        .global _start
        .type   _start, %function
_start:
        ldr     sp, =__stack_top
        ldr     r1, =__bss_start
        ldr     r2, =__bss_end
        mov     r3, #0
1:      cmp     r1, r2
        strlo   r3, [r1], #4
        blo     1b

        ldr     r0, =main
        mov     lr, pc
        bx      r0

        mov     r0, #SYS_EXIT
        ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
        svc     0x123456
        b       .
        .size   _start, . - _start
