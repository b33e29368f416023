/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Linker script of the test images: the demo's layout (vectors and code in flash from 0,
 * initialised data copied from flash to SRAM, stacks at the top of SRAM) with one difference: the
 * words a test reads (input section .bss.fixed, see images.h) come first in SRAM, at 0x40000000,
 * and .bss, which they open, comes before .data, so they stay at that address whatever else an
 * image holds. The start-up code clears them with the rest of .bss.
 */
ENTRY(_start)

MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K
}

__irq_stack_size = 0x400;
__svc_stack_size = 0x800;
__irq_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
__svc_stack_top = __irq_stack_top - __irq_stack_size;

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.glue_7 .glue_7t .v4_bx .vfp11_veneer) /* ARM/Thumb interworking stubs */
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.*)
    } > FLASH

    .bss (NOLOAD) :
    {
        __bss_start = .;
        KEEP(*(.bss.fixed))
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    ASSERT(ADDR(.bss) == ORIGIN(SRAM), "the fixed words must start SRAM")
    ASSERT(__data_end <= __svc_stack_top - __svc_stack_size, "data and .bss leave no room for the stacks")
}
