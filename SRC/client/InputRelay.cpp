// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/InputRelay.h"

#include "SRC/client/StandardOutput.h"

#include <cstdio>
#include <string>
#include <vector>

namespace pinrelay {

namespace {

// Bounds how long the first post of a burst waits behind the echoes of the others.
constexpr std::size_t MAX_BATCH = 64;

// After the waiting text and its dots, echoes begin on a line of their own.
void writeEchoes(const std::string &echoes)
{
    writeLines(echoes);
}

class EchoBatch
{
public:
    explicit EchoBatch(const std::function<void(const PortInput &)> &post) : m_post(post) { m_items.reserve(MAX_BATCH); }

    void add(const PortInput &item)
    {
        m_echoes += echoLine(item);
        m_items.push_back(item);
    }
    bool full() const { return m_items.size() >= MAX_BATCH; }
    bool empty() const { return m_items.empty(); }

    // Writes the echoes as one block, then posts in order.
    void relay()
    {
        if (m_items.empty())
            return;
        writeEchoes(m_echoes);
        for (const PortInput &item : m_items) {
            if (item.port >= 0 && item.port < PORT_COUNT)
                m_post(item);
        }
        m_echoes.clear();
        m_items.clear();
    }

private:
    const std::function<void(const PortInput &)> &m_post;
    std::string m_echoes;
    std::vector<PortInput> m_items;
};

} // namespace

InputEnd relayInput(InputItemReader &reader, const std::function<void(const PortInput &)> &post)
{
    EchoBatch batch(post);
    for (;;) {
        // Waits for input only with nothing left to hand on.
        const InputEvent event = reader.next(batch.empty());
        switch (event.kind) {
        case InputEvent::Kind::Item:
            if (event.item.value == TERMINATOR_VALUE) {
                batch.relay();
                writeEchoes(echoLine(event.item));
                return InputEnd::Terminator;
            }
            batch.add(event.item);
            if (batch.full())
                batch.relay();
            break;
        case InputEvent::Kind::Rejected:
            batch.relay();
            std::fprintf(stderr, "%s\n", event.report.c_str());
            break;
        case InputEvent::Kind::Pending:
            batch.relay();
            break;
        case InputEvent::Kind::End:
            batch.relay();
            return InputEnd::EndOfInput;
        }
    }
}

} // namespace pinrelay
