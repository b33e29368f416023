// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/StateBytes.h"

namespace nBoardSim {

namespace {

// Packs state into tagged little-endian bytes and unpacks it. The reader's fields all draw on
// take(), which moves one shared position, so they must be read in the order and widths written. A
// failure sticks, so a caller can read everything and check once at the end.
constexpr std::size_t TAG_SIZE = 4;

} // namespace

StateWriter::StateWriter(const char (&tag)[5])
{
    m_bytes.assign(tag, tag + TAG_SIZE);
}

void StateWriter::u8(std::uint8_t value)
{
    m_bytes.push_back(value);
}

void StateWriter::u32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void StateWriter::u64(std::uint64_t value)
{
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
}

void StateWriter::flag(bool value)
{
    m_bytes.push_back(value ? 1 : 0);
}

StateReader::StateReader(const std::vector<std::uint8_t> &bytes, const char (&tag)[5]) : m_bytes(bytes)
{
    // With fewer than four bytes, take() has already failed the reader and the loop is skipped.
    const std::uint8_t *seen = take(TAG_SIZE);
    for (std::size_t i = 0; seen && i < TAG_SIZE; ++i)
        require(seen[i] == static_cast<std::uint8_t>(tag[i]));
}

const std::uint8_t *StateReader::take(std::size_t count)
{
    // The position never passes the end, so this subtraction cannot wrap; adding `count` to the
    // position could.
    if (m_failed || m_bytes.size() - m_position < count) {
        m_failed = true;
        return nullptr;
    }
    const std::uint8_t *bytes = m_bytes.data() + m_position;
    m_position += count;
    return bytes;
}

std::uint8_t StateReader::u8()
{
    const std::uint8_t *bytes = take(1);
    return bytes ? bytes[0] : 0;
}

std::uint32_t StateReader::u32()
{
    const std::uint8_t *bytes = take(4);
    if (!bytes)
        return 0;
    std::uint32_t value = 0;
    // From the highest byte down: 34 12 00 00 gives 0x1234.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint64_t StateReader::u64()
{
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    // If only the high half is missing, the low half already read is dropped too.
    return m_failed ? 0 : low | (high << 32);
}

bool StateReader::flag()
{
    const std::uint8_t byte = u8();
    require(byte <= 1);
    return !m_failed && byte == 1;
}

void StateReader::require(bool condition)
{
    if (!condition)
        m_failed = true;
}

} // namespace nBoardSim
