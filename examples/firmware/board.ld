/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Linker script for the board: code and constants in flash from address 0 (the vectors first),
 * initialised data kept in flash after them and copied to SRAM by the start-up code, .bss in
 * SRAM after the data, the stacks at the top of SRAM.
 */
ENTRY(_start)

MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K
}

/* The IRQ stack at the very top, the supervisor stack (main) below it. */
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

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    ASSERT(__bss_end <= __svc_stack_top - __svc_stack_size, "data and .bss leave no room for the stacks")
}
