/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * compute_qemu.elf for QEMU's versatilepb: everything in its RAM (from address 0) at 0x10000,
 * where QEMU also puts kernels; the stack 1 MiB above. QEMU loads the ELF's segments and starts
 * at its entry point in supervisor mode.
 */
ENTRY(_start)

MEMORY
{
    RAM (rwx) : ORIGIN = 0x00010000, LENGTH = 0x000F0000
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .text :
    {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > RAM

    .ARM.exidx :
    {
        *(.ARM.exidx .ARM.exidx.*)
    } > RAM

    .data :
    {
        *(.data .data.*)
        . = ALIGN(4);
    } > RAM

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM
}
