// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The board's memory map and registers, for firmware in C and assembly.
 *
 * Written from the board's own register table: flash at 0, SRAM at 0x40000000, five fast GPIO
 * ports, two timers, UART 0, the vectored interrupt controller and system control. The
 * addresses and offsets below are plain numbers so start-up code in assembly can use them; C
 * code reaches the registers through the structs further down, whose layout is checked against
 * the same offsets.
 */
#ifndef BOARD_H
#define BOARD_H

/* Memory. */
#define FLASH_BASE 0x00000000
#define FLASH_SIZE 0x00080000 /* 512 KiB */
#define SRAM_BASE 0x40000000
#define SRAM_SIZE 0x00010000 /* 64 KiB */

/* Clocks: the core runs one instruction per cycle; timers and the UART count peripheral clocks. */
#define CORE_CLOCK_HZ 72000000
#define PCLK_HZ 18000000

/* Fast GPIO port n (0..4). */
#define GPIO_PORT_BASE(n) (0x3FFFC000 + 0x20 * (n))
#define GPIO_DIR_OFFSET 0x00  /* 1 = output */
#define GPIO_MASK_OFFSET 0x10 /* 1 = left alone by PIN, SET and CLR; reads 0 through PIN */
#define GPIO_PIN_OFFSET 0x14  /* reads latch (outputs) and levels (inputs); a write sets the latch */
#define GPIO_SET_OFFSET 0x18  /* 1 bits set latch bits */
#define GPIO_CLR_OFFSET 0x1C  /* 1 bits clear latch bits */

/* Timers. */
#define TIMER0_BASE 0xE0004000
#define TIMER1_BASE 0xE0008000
#define TIMER_IR_MR0 (1u << 0) /* IR: MR0 matched; write 1 to clear */
#define TIMER_TCR_ENABLE (1u << 0)
#define TIMER_TCR_RESET (1u << 1)
#define TIMER_MCR_INTERRUPT(n) (1u << (3 * (n))) /* MCR: match register n raises its IR flag */
#define TIMER_MCR_RESET(n) (2u << (3 * (n)))     /* ... resets TC */
#define TIMER_MCR_STOP(n) (4u << (3 * (n)))      /* ... stops counting */

/* UART 0. */
#define UART0_BASE 0xE000C000
#define UART_IER_RECEIVE (1u << 0)
#define UART_IER_THR_EMPTY (1u << 1)
#define UART_LCR_8N1 0x03
#define UART_LCR_DLAB (1u << 7) /* +0x00 and +0x04 become the divisor latch */
#define UART_LSR_DATA_READY (1u << 0)
#define UART_LSR_THR_EMPTY (1u << 5)
#define UART_LSR_TRANSMITTER_EMPTY (1u << 6)

/* Vectored interrupt controller and its channels. */
#define VIC_BASE 0xFFFFF000
#define VIC_ADDRESS_OFFSET 0xF00
#define VIC_CHANNEL_TIMER0 4
#define VIC_CHANNEL_TIMER1 5
#define VIC_CHANNEL_UART0 6

/* System control. */
#define SYSCTL_BASE 0xE01FC000
#define SYSCTL_PCON_OFFSET 0x0C0
#define PCON_IDLE (1u << 0) /* the core sleeps until an interrupt */

/* Program status register bits, for start-up code. */
#define PSR_MODE_USR 0x10
#define PSR_MODE_FIQ 0x11
#define PSR_MODE_IRQ 0x12
#define PSR_MODE_SVC 0x13
#define PSR_MODE_ABT 0x17
#define PSR_MODE_UND 0x1B
#define PSR_MODE_SYS 0x1F
#define PSR_F (1u << 6) /* FIQ masked */
#define PSR_I (1u << 7) /* IRQ masked */

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

typedef volatile uint32_t reg32_t;

typedef struct {
    reg32_t DIR;
    uint32_t reserved[3];
    reg32_t MASK;
    reg32_t PIN;
    reg32_t SET;
    reg32_t CLR;
} gpio_port_regs_t;

typedef struct {
    reg32_t IR;
    reg32_t TCR;
    reg32_t TC;
    reg32_t PR;
    reg32_t PC;
    reg32_t MCR;
    reg32_t MR[4];
} timer_regs_t;

typedef struct {
    reg32_t RBR_THR; /* the divisor's low byte while LCR_DLAB is set */
    reg32_t IER;     /* the divisor's high byte while LCR_DLAB is set */
    reg32_t IIR;
    reg32_t LCR;
    uint32_t reserved;
    reg32_t LSR;
} uart_regs_t;

typedef struct {
    reg32_t IRQStatus;
    reg32_t FIQStatus;
    reg32_t RawIntr;
    reg32_t IntSelect;
    reg32_t IntEnable;
    reg32_t IntEnClr;
    reg32_t SoftInt;
    reg32_t SoftIntClear;
    uint32_t reserved1[56];
    reg32_t VectAddr[32];
    uint32_t reserved2[32];
    reg32_t VectPriority[32];
    uint32_t reserved3[800];
    reg32_t Address; /* reads the current interrupt's handler; a write ends the interrupt */
} vic_regs_t;

#define GPIO(n) ((gpio_port_regs_t *)GPIO_PORT_BASE(n))
#define TIMER0 ((timer_regs_t *)TIMER0_BASE)
#define TIMER1 ((timer_regs_t *)TIMER1_BASE)
#define UART0 ((uart_regs_t *)UART0_BASE)
#define VIC ((vic_regs_t *)VIC_BASE)
#define PCON (*(reg32_t *)(SYSCTL_BASE + SYSCTL_PCON_OFFSET))

_Static_assert(offsetof(gpio_port_regs_t, DIR) == GPIO_DIR_OFFSET, "GPIO DIR");
_Static_assert(offsetof(gpio_port_regs_t, MASK) == GPIO_MASK_OFFSET, "GPIO MASK");
_Static_assert(offsetof(gpio_port_regs_t, PIN) == GPIO_PIN_OFFSET, "GPIO PIN");
_Static_assert(offsetof(gpio_port_regs_t, SET) == GPIO_SET_OFFSET, "GPIO SET");
_Static_assert(offsetof(gpio_port_regs_t, CLR) == GPIO_CLR_OFFSET, "GPIO CLR");
_Static_assert(offsetof(timer_regs_t, MCR) == 0x14 && offsetof(timer_regs_t, MR[3]) == 0x24, "timer");
_Static_assert(offsetof(uart_regs_t, LCR) == 0x0C && offsetof(uart_regs_t, LSR) == 0x14, "UART");
_Static_assert(offsetof(vic_regs_t, VectAddr) == 0x100 && offsetof(vic_regs_t, VectPriority) == 0x200, "VIC tables");
_Static_assert(offsetof(vic_regs_t, Address) == VIC_ADDRESS_OFFSET, "VIC Address");

/* Clears the CPSR's IRQ mask; in the start-up code, as ARM code that Thumb code can call too. */
void irq_enable(void);

/* An IRQ handler for a VIC vector: saves what it uses and returns to the interrupted code with
 * the CPSR it had. Always ARM code, also in a file built for Thumb: the core takes exceptions in
 * ARM state. The handler ends its interrupt with a write to VIC->Address. */
#define IRQ_HANDLER __attribute__((interrupt("IRQ"), target("arm")))

#endif /* __ASSEMBLER__ */

#endif /* BOARD_H */
