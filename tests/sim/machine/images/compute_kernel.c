// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The compute kernel: the CRC-32 (the one of zlib and Ethernet: reflected, polynomial
 * 0xEDB88320, initial value and final XOR 0xFFFFFFFF), table driven, over compute_rounds rounds of
 * 64 KiB each. The bytes are a 4 KiB block in RAM, 16 times a round, so the image fits the
 * board's 64 KiB SRAM; the block holds the top bytes of a linear congruential sequence
 * (x = x * 1664525 + 1013904223 from x = 0x12345678, each byte x >> 24 after the step).
 *
 * The result is the CRC-32 of the block repeated 16 * compute_rounds times, which any CRC-32
 * implementation can check. Integer work only: loads, shifts, XOR; no division, no library call.
 * Per byte the loop runs 7 instructions, so a round is about 459,000 instructions.
 */
#include "compute_kernel.h"

#ifndef COMPUTE_ROUNDS
#define COMPUTE_ROUNDS 2000
#endif

#define BLOCK_SIZE 4096u
#define ROUND_SIZE 65536u

const uint32_t compute_rounds = COMPUTE_ROUNDS;

static uint32_t crc_table[256];
static uint8_t block[BLOCK_SIZE];

static void make_table(void)
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static void make_block(void)
{
    uint32_t x = 0x12345678u;
    for (uint32_t i = 0; i < BLOCK_SIZE; ++i) {
        x = x * 1664525u + 1013904223u;
        block[i] = (uint8_t)(x >> 24);
    }
}

static uint32_t crc_update(uint32_t crc, const uint8_t *bytes, uint32_t size)
{
    const uint8_t *const end = bytes + size;
    while (bytes != end)
        crc = crc_table[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t compute_kernel(volatile uint32_t *rounds_done)
{
    make_table();
    make_block();
    uint32_t crc = 0xFFFFFFFFu;
    /* A volatile read: the count comes from flash at run time, never folded into the code. */
    const uint32_t rounds = *(const volatile uint32_t *)&compute_rounds;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t offset = 0; offset < ROUND_SIZE; offset += BLOCK_SIZE)
            crc = crc_update(crc, block, BLOCK_SIZE);
        *rounds_done = round + 1;
    }
    return ~crc;
}
