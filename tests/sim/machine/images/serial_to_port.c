// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * serial_to_port: every byte received on UART 0 goes straight to port 2's low byte, from the
 * receive interrupt. Port 2 bits 0..7 are outputs, 0x00 at start; the core idles in between.
 *
 * A benchmark sends a byte through the console's serial command and times the bridge's port line,
 * against the console's own out command that writes the port without the core.
 */
#include "images.h"

static void IRQ_HANDLER uart_receive(void)
{
    while (UART0->LSR & UART_LSR_DATA_READY)
        GPIO(2)->PIN = UART0->RBR_THR & 0xFF;
    VIC->Address = 0;
}

int main(void)
{
    port_output(2, 0xFF, 0x00);
    UART0->LCR = UART_LCR_8N1;
    VIC->VectAddr[VIC_CHANNEL_UART0] = (uint32_t)uart_receive;
    VIC->IntEnable = 1u << VIC_CHANNEL_UART0;
    UART0->IER = UART_IER_RECEIVE;
    irq_enable();
    idle_forever();
}
