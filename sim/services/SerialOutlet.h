// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the firmware sent on its serial line and no client's HARDWARE.UART_0.DataOut mailbox has
// taken yet. The machine's thread pushes, the mailbox's delivery thread takes everything that
// waits, so a slow client gets fewer, larger messages rather than a growing queue. A client that
// still cannot keep up loses the oldest bytes past BOUND; the next message it gets counts them.
// While no client listens (before the first, and while one sets its mailbox up again after a
// restart) the newest BOUND bytes wait for the next one, uncounted when older ones go.
// Any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace nBoardSim {

class SerialOutlet
{
public:
    static constexpr std::size_t BOUND = 1024 * 1024;

    // `listened`: a client's mailbox exists, so bytes dropped past the bound count as its loss.
    void push(const std::string &bytes, bool listened);
    // The raw DataOut message of what waits (at most vlmExtApps::SERIAL_MAX_MESSAGE_BYTES of it);
    // empty when nothing waits, unless `evenEmpty`.
    std::string take(bool evenEmpty = false);
    // A message take() gave that could not be delivered: its bytes wait again, before the others
    // (within the bound, the oldest going first), and its count of lost bytes with them.
    void giveBack(const std::string &raw);
    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex; // guards everything below
    std::string m_bytes;        // waiting from m_head on
    std::size_t m_head = 0;
    std::uint64_t m_lost = 0;   // dropped since the last message
};

} // namespace nBoardSim
