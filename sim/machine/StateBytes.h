// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bytes a peripheral saves its state as: a four-letter tag that names the block and the layout
// of its state, then fixed-width little-endian fields. The writer and the reader have one method per
// field type, so that a block's save() and load() read as the same list of fields. Change the tag
// when a block's layout changes, so that old bytes are refused rather than misread.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nBoardSim {

class StateWriter
{
public:
    explicit StateWriter(const char (&tag)[5]);

    void u8(std::uint8_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void flag(bool value); // one byte, 0 or 1

    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads what a StateWriter wrote. A wrong tag, a read past the end, a flag byte other than 0 or 1
// or a failed require() makes the reader fail; a failed reader gives 0 from then on. A block's
// load() reads every field into a copy of its state and takes it only when finished() says so.
class StateReader
{
public:
    StateReader(const std::vector<std::uint8_t> &bytes, const char (&tag)[5]);

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    bool flag();
    // Fails the reader unless `condition`: for values that save() never gives.
    void require(bool condition);

    // No failure, and every byte was read.
    bool finished() const { return !m_failed && m_position == m_bytes.size(); }

private:
    // The next `count` bytes, or nullptr (and the reader failed) when fewer are left.
    const std::uint8_t *take(std::size_t count);

    const std::vector<std::uint8_t> &m_bytes;
    std::size_t m_position = 0;
    bool m_failed = false;
};

} // namespace nBoardSim
