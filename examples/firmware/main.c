// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * blink: a first firmware for the board.
 *
 * - The LED (port 1 bit 18, 0 = lit) blinks at 1 Hz: timer 0 interrupts every 500 ms and its
 *   handler toggles the pin.
 * - UART 0 prints a greeting at start, then echoes every byte it receives, from its receive
 *   interrupt (Enter, a carriage return, comes back as a new line).
 * - In between, the core sleeps in idle mode: the simulation costs next to nothing while the
 *   firmware waits.
 */
#include "board.h"

#include <stdint.h>

#define LED_PORT 1
#define LED_BIT (1u << 18)

#define BLINK_HALF_PERIOD_MS 500
#define UART_DIVISOR 10 /* 18 MHz / (16 * 10): about 115200 baud */

static void uart_put(char c)
{
    while (!(UART0->LSR & UART_LSR_THR_EMPTY))
        ;
    UART0->RBR_THR = (uint8_t)c;
}

static void uart_print(const char *text)
{
    while (*text != '\0')
        uart_put(*text++);
}

/* Timer 0: half a period of the blink. */
static void IRQ_HANDLER blink_tick(void)
{
    TIMER0->IR = TIMER_IR_MR0; /* the interrupt is handled: clear its flag */
    if (GPIO(LED_PORT)->PIN & LED_BIT)
        GPIO(LED_PORT)->CLR = LED_BIT; /* lit */
    else
        GPIO(LED_PORT)->SET = LED_BIT; /* dark */
    VIC->Address = 0; /* tells the VIC the interrupt is over */
}

/* UART 0: every byte received goes straight back. */
static void IRQ_HANDLER uart_receive(void)
{
    while (UART0->LSR & UART_LSR_DATA_READY) {
        const char c = (char)UART0->RBR_THR;
        uart_put(c);
        if (c == '\r')
            uart_put('\n');
    }
    VIC->Address = 0;
}

int main(void)
{
    /* The LED pin: latch low (lit) first, then an output. MASK keeps every access through PIN,
     * SET and CLR to this one pin; the port's other pins stay inputs. */
    GPIO(LED_PORT)->MASK = ~LED_BIT;
    GPIO(LED_PORT)->CLR = LED_BIT;
    GPIO(LED_PORT)->DIR = LED_BIT;

    /* UART 0: 8 data bits, no parity, one stop bit. */
    UART0->LCR = UART_LCR_DLAB | UART_LCR_8N1;
    UART0->RBR_THR = UART_DIVISOR & 0xFF;
    UART0->IER = UART_DIVISOR >> 8;
    UART0->LCR = UART_LCR_8N1;
    uart_print("Hello from the board! Type something and it comes back.\r\n");

    /* Each interrupt source gets its handler's address in the VIC, then is enabled. */
    VIC->VectAddr[VIC_CHANNEL_TIMER0] = (uint32_t)blink_tick;
    VIC->VectAddr[VIC_CHANNEL_UART0] = (uint32_t)uart_receive;
    VIC->IntEnable = (1u << VIC_CHANNEL_TIMER0) | (1u << VIC_CHANNEL_UART0);
    UART0->IER = UART_IER_RECEIVE;

    /* Timer 0: MR0 matches every 500 ms at the 18 MHz peripheral clock; MR0 = N with reset
     * gives a period of N + 1 counts. */
    TIMER0->PR = 0;
    TIMER0->MR[0] = PCLK_HZ / 1000 * BLINK_HALF_PERIOD_MS - 1;
    TIMER0->MCR = TIMER_MCR_INTERRUPT(0) | TIMER_MCR_RESET(0);
    TIMER0->TCR = TIMER_TCR_ENABLE;

    irq_enable();
    for (;;)
        PCON = PCON_IDLE; /* sleep; an interrupt wakes the core, its handler runs, we come back */
}
