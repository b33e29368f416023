// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * uart: UART 0 out by polling, in by interrupt.
 *
 * At start the UART is set to 8 data bits, no parity, one stop bit, divisor 10 (about 115200 baud
 * at the 18 MHz peripheral clock), and "READY\r\n" goes out a byte at a time, each after LSR bit 5
 * (THR empty) reads 1. From then on the receive interrupt (IER bit 0, VIC channel 6) echoes every
 * byte received, upper-cased ('a'..'z' become 'A'..'Z', every other byte goes back as it came):
 * the handler takes bytes from RBR while LSR bit 0 (data ready) reads 1, waiting for THR empty
 * before each echo. The core idles in between.
 *
 *   0x40000000  bytes received so far
 *   0x40000004  the last byte received (0 before the first)
 *
 * A test sees "READY\r\n" first; after sending "Hello, board!\n" it reads back "HELLO, BOARD!\n"
 * and 14 at 0x40000000, 0x0A at 0x40000004. No GPIO pin changes.
 */
#include "images.h"

#define DIVISOR 10

static struct {
    volatile uint32_t received;  /* 0x40000000 */
    volatile uint32_t last_byte; /* 0x40000004 */
} uart_counts SRAM_FIXED;

static void send(uint8_t byte)
{
    while (!(UART0->LSR & UART_LSR_THR_EMPTY))
        ;
    UART0->RBR_THR = byte;
}

static void IRQ_HANDLER uart_receive(void)
{
    while (UART0->LSR & UART_LSR_DATA_READY) {
        const uint8_t byte = (uint8_t)UART0->RBR_THR;
        ++uart_counts.received;
        uart_counts.last_byte = byte;
        send(byte >= 'a' && byte <= 'z' ? (uint8_t)(byte - 'a' + 'A') : byte);
    }
    VIC->Address = 0;
}

int main(void)
{
    UART0->LCR = UART_LCR_DLAB | UART_LCR_8N1;
    UART0->RBR_THR = DIVISOR & 0xFF; /* divisor, low byte */
    UART0->IER = DIVISOR >> 8;       /* divisor, high byte */
    UART0->LCR = UART_LCR_8N1;

    for (const char *c = "READY\r\n"; *c != '\0'; ++c)
        send((uint8_t)*c);

    VIC->VectAddr[VIC_CHANNEL_UART0] = (uint32_t)uart_receive;
    VIC->IntEnable = 1u << VIC_CHANNEL_UART0;
    UART0->IER = UART_IER_RECEIVE;
    irq_enable();
    idle_forever();
}
