// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/GdbPacket.h"

#include "sim/console/HexDigit.h"

namespace nBoardSim {

namespace {

// Turns raw bytes into gdb packet events and builds packets back, with the hex and escaped forms
// that payloads carry. The reader is a state machine that keeps its place between calls, so a
// packet may arrive in pieces of any size. Payloads come out still escaped, because the checksum
// covers the escaped bytes; on the way out escapeBinary therefore has to run before framePacket.
// The parsers report malformed input by returning false.
const char DIGITS[] = "0123456789abcdef";

bool needsEscape(char c)
{
    return c == '$' || c == '#' || c == '*' || c == '}';
}

} // namespace

void GdbPacketReader::feed(const char *data, std::size_t size, std::vector<Event> &events)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (m_state) {
        case State::Idle:
            if (c == '$') {
                m_state = State::Payload;
                m_payload.clear();
                m_length = 0;
                m_sum = 0;
            } else if (c == '\x03') {
                events.push_back({Event::Kind::Interrupt, {}});
            } else if (c == '+') {
                events.push_back({Event::Kind::Ack, {}});
            } else if (c == '-') {
                events.push_back({Event::Kind::Nak, {}});
            }
            break;
        case State::Payload:
            if (c == '#') {
                m_state = State::Checksum1;
            } else if (c == '$') {
                // A packet cut short by a new one: the client gave up on the first.
                m_payload.clear();
                m_length = 0;
                m_sum = 0;
            } else {
                m_sum = static_cast<std::uint8_t>(m_sum + static_cast<std::uint8_t>(c));
                // Counting goes on past the bound while storing stops, so Checksum2 can tell an
                // overlong packet from one of exactly 4096 bytes.
                if (++m_length <= MAX_PAYLOAD)
                    m_payload.push_back(c);
            }
            break;
        case State::Checksum1:
            // Negative for a character that is no hex digit. The verdict waits until the second
            // character is consumed too, so it is not taken for a byte outside a packet.
            m_given = hexDigit(c);
            m_state = State::Checksum2;
            break;
        case State::Checksum2: {
            const int low = hexDigit(c);
            m_state = State::Idle;
            // Length is judged before the checksum: an overlong packet is refused whatever its
            // sum.
            if (m_length > MAX_PAYLOAD) {
                events.push_back({Event::Kind::TooLong, {}});
            } else if (m_given < 0 || low < 0 || ((m_given << 4) | low) != m_sum) {
                events.push_back({Event::Kind::BadChecksum, {}});
            } else {
                events.push_back({Event::Kind::Packet, std::move(m_payload)});
            }
            // A moved-from string has an unspecified value, hence the explicit clear.
            m_payload.clear();
            m_length = 0;
            break;
        }
        }
    }
}

// "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a"; an empty payload becomes "$#00".
std::string framePacket(const std::string &payload)
{
    std::uint8_t sum = 0;
    for (const char c : payload)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    std::string framed;
    framed.reserve(payload.size() + 4);
    framed += '$';
    framed += payload;
    framed += '#';
    framed += DIGITS[sum >> 4];
    framed += DIGITS[sum & 0xF];
    return framed;
}

std::string escapeBinary(const std::string &data)
{
    std::string escaped;
    escaped.reserve(data.size());
    for (const char c : data) {
        if (needsEscape(c)) {
            escaped += '}';
            // '#' (0x23) goes out as '}' and 0x03, '}' (0x7d) as '}' and ']'.
            escaped += static_cast<char>(c ^ 0x20);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool unescapeBinary(const std::string &escaped, std::string &data)
{
    data.clear();
    data.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '}') {
            data += escaped[i];
            continue;
        }
        if (++i >= escaped.size())
            return false;
        data += static_cast<char>(escaped[i] ^ 0x20);
    }
    return true;
}

std::string toHex(const std::uint8_t *bytes, std::size_t size)
{
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

std::string toHex(const std::string &bytes)
{
    return toHex(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// After a bad digit `bytes` still holds the pairs before it, so callers must look at the result
// first.
bool fromHex(const std::string &text, std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

bool parseHex32(const std::string &text, std::uint32_t &value)
{
    // Eight digits fill the 32 bits exactly, so the shifts below lose nothing. `value` is written
    // only on success.
    if (text.empty() || text.size() > 8)
        return false;
    std::uint32_t parsed = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        parsed = parsed << 4 | static_cast<std::uint32_t>(digit);
    }
    value = parsed;
    return true;
}

std::string registerHex(std::uint32_t value)
{
    // 0x08001234 becomes "34120008".
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return toHex(bytes, 4);
}

bool parseRegisterHex(const std::string &text, std::uint32_t &value)
{
    std::vector<std::uint8_t> bytes;
    if (text.size() != 8 || !fromHex(text, bytes))
        return false;
    // Bytes promote to int, where 0x80 shifted by 24 would not fit; the top byte is widened to
    // unsigned first.
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    return true;
}

} // namespace nBoardSim
