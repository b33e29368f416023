// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/SerialOutlet.h"

#include "extapps/Message.h"
#include "extapps/SerialMessage.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace nBoardSim {

// Keeps a byte stream in m_bytes behind one mutex, with m_head marking the first byte not yet
// taken. Pushing appends and may move m_head over the oldest bytes, taking moves it over what goes
// into a message, and giving back puts a message's bytes in front again. The loss count m_lost
// travels with the messages.
void SerialOutlet::push(const std::string &bytes, bool listened)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.append(bytes);
    const std::size_t waiting = m_bytes.size() - m_head;
    if (waiting > BOUND) {
        const std::size_t drop = waiting - BOUND;
        m_head += drop;
        if (listened)
            m_lost += drop;
    }
    // Taken bytes are let go in large steps, so a steady stream costs no copying per push.
    if (m_head > BOUND) {
        m_bytes.erase(0, m_head);
        m_head = 0;
    }
}

std::string SerialOutlet::take(bool evenEmpty)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t waiting = m_bytes.size() - m_head;
    if (waiting == 0 && m_lost == 0 && !evenEmpty)
        return {};
    const std::size_t count = std::min(waiting, vlmExtApps::SERIAL_MAX_MESSAGE_BYTES);
    const std::uint32_t lost = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_lost, std::numeric_limits<std::uint32_t>::max()));
    // What exceeds 32 bits stays for the next message: of 4294967300 lost bytes this one reports
    // 4294967295 and 5 remain.
    m_lost -= lost;
    std::string raw = vlmExtApps::serialOutMessage(lost, m_bytes.substr(m_head, count));
    m_head += count;
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    }
    return raw;
}

void SerialOutlet::giveBack(const std::string &raw)
{
    std::unique_ptr<vlmExtApps::Message> message = vlmExtApps::Message::fromRaw(raw);
    std::uint32_t lost = 0;
    std::string bytes;
    std::string problem;
    if (!vlmExtApps::readSerialOutMessage(*message, &lost, &bytes, &problem))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The taken prefix is cut off here, so m_head must return to 0 with it.
    m_bytes = bytes + m_bytes.substr(m_head);
    m_head = 0;
    m_lost += lost;
    if (m_bytes.size() > BOUND) {
        const std::size_t drop = m_bytes.size() - BOUND;
        m_bytes.erase(0, drop);
        // Unlike in push, this loss counts whether or not a client listens.
        m_lost += drop;
    }
}

std::size_t SerialOutlet::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size() - m_head;
}

} // namespace nBoardSim
