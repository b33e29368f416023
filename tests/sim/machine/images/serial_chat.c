// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * serial_chat: a line-based conversation on UART 0, for the front ends' serial tests.
 *
 * Waiting for input the core idles: the receive interrupt is enabled at the UART and the VIC but
 * masked in the core, so it only ends the idle mode and bytes are then read by polling.
 *
 * At start it prints "READY\r\n". Then it reads lines (ended by LF; a CR is ignored; at most 120
 * bytes, the rest of a longer line is dropped) and answers each:
 *
 *   echo TEXT    "TEXT\r\n"
 *   bytes        "\xff\xfe\x00raw\xc3\r\n": bytes that are not UTF-8 and a zero byte
 *   flood N      N lines "flood NNNNNNNNNN abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN\r\n"
 *                (80 bytes each, numbered from 0), as fast as the core runs, then "flood done\r\n"
 *   partial      "no line end yet" without a line end
 *   anything     "? LINE\r\n"
 *
 *   0x40000000  lines read so far
 */
#include "images.h"

#define DIVISOR 10
#define LINE_MAX 120

static struct {
    volatile uint32_t lines; /* 0x40000000 */
} chat_counts SRAM_FIXED;

static void send(uint8_t byte)
{
    while (!(UART0->LSR & UART_LSR_THR_EMPTY))
        ;
    UART0->RBR_THR = byte;
}

static void send_bytes(const char *bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        send((uint8_t)bytes[i]);
}

static void send_text(const char *text)
{
    while (*text != '\0')
        send((uint8_t)*text++);
}

static int starts_with(const char *line, const char *prefix)
{
    while (*prefix != '\0') {
        if (*line++ != *prefix++)
            return 0;
    }
    return 1;
}

static int equals(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

static uint32_t decimal(const char *text)
{
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (uint32_t)(*text++ - '0');
    return value;
}

static void flood(uint32_t count)
{
    static const char tail[] = " abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN\r\n";
    for (uint32_t n = 0; n < count; ++n) {
        char digits[10];
        uint32_t value = n;
        for (int i = 9; i >= 0; --i) {
            digits[i] = (char)('0' + value % 10);
            value /= 10;
        }
        send_text("flood ");
        send_bytes(digits, sizeof digits);
        send_bytes(tail, sizeof tail - 1);
    }
    send_text("flood done\r\n");
}

static void answer(const char *line)
{
    ++chat_counts.lines;
    if (starts_with(line, "echo ")) {
        send_text(line + 5);
        send_text("\r\n");
    } else if (equals(line, "bytes")) {
        send_bytes("\xff\xfe\x00raw\xc3\r\n", 9);
    } else if (starts_with(line, "flood ")) {
        flood(decimal(line + 6));
    } else if (equals(line, "partial")) {
        send_text("no line end yet");
    } else {
        send_text("? ");
        send_text(line);
        send_text("\r\n");
    }
}

int main(void)
{
    UART0->LCR = UART_LCR_DLAB | UART_LCR_8N1;
    UART0->RBR_THR = DIVISOR & 0xFF;
    UART0->IER = DIVISOR >> 8;
    UART0->LCR = UART_LCR_8N1;

    UART0->IER = UART_IER_RECEIVE;
    VIC->IntEnable = 1u << VIC_CHANNEL_UART0;

    send_text("READY\r\n");

    char line[LINE_MAX + 1];
    unsigned length = 0;
    for (;;) {
        while (!(UART0->LSR & UART_LSR_DATA_READY))
            PCON = PCON_IDLE;
        const char byte = (char)UART0->RBR_THR;
        if (byte == '\r')
            continue;
        if (byte == '\n') {
            line[length] = '\0';
            answer(line);
            length = 0;
        } else if (length < LINE_MAX) {
            line[length++] = byte;
        }
    }
}
