// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The framing of gdb's remote serial protocol: "$payload#xx" with a modulo-256 checksum in two
// hex digits, '+' and '-' acknowledgements, and the 0x03 byte that interrupts a running target.
// Everything here comes from a socket, so nothing is trusted and every buffer has a bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

// Splits what the client sends into events, across reads that cut anywhere.
class GdbPacketReader
{
public:
    // The longest payload taken; the PacketSize the server offers. Longer packets are read to
    // their end and refused without being kept.
    static constexpr std::size_t MAX_PAYLOAD = 4096;

    struct Event
    {
        enum class Kind
        {
            Packet,      // a whole packet with a right checksum: `payload`, escapes left in
            BadChecksum, // to be answered with '-' so the client sends it again
            TooLong,     // longer than MAX_PAYLOAD
            Interrupt,   // 0x03 outside a packet
            Ack,         // '+'
            Nak          // '-': the last reply should go again
        } kind;
        std::string payload;
    };

    // Appends the events that `size` more bytes complete. Bytes outside a packet that mean
    // nothing are skipped, as line noise is.
    void feed(const char *data, std::size_t size, std::vector<Event> &events);

private:
    enum class State
    {
        Idle,
        Payload,
        Checksum1,
        Checksum2
    } m_state = State::Idle;
    std::string m_payload;
    std::size_t m_length = 0; // counted also past the bound
    std::uint8_t m_sum = 0;
    int m_given = 0; // the checksum's first digit
};

// "$payload#xx" for a payload with none of '$', '#', '*' or '}' in it (the caller's text) or
// already escaped (escapeBinary).
std::string framePacket(const std::string &payload);
// Binary data as gdb expects it in qXfer and X: '$', '#', '*' and '}' as '}' and the byte ^ 0x20.
std::string escapeBinary(const std::string &data);
// The inverse; false for data that ends in the middle of an escape.
bool unescapeBinary(const std::string &escaped, std::string &data);

// Bytes as lowercase hex pairs, and back (false for an odd length or a character that is not a
// hex digit).
std::string toHex(const std::uint8_t *bytes, std::size_t size);
std::string toHex(const std::string &bytes);
bool fromHex(const std::string &text, std::vector<std::uint8_t> &bytes);
// A hex number of at most eight digits (an address, a length, a register number); false for
// anything else, so a hostile value cannot overflow.
bool parseHex32(const std::string &text, std::uint32_t &value);
// A 32-bit register as gdb's packets carry it: four bytes, least significant first.
std::string registerHex(std::uint32_t value);
bool parseRegisterHex(const std::string &text, std::uint32_t &value);

} // namespace nBoardSim
