// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/Message.h"

#include <cstring>
#include <ostream>
#include <stdexcept>

namespace vlmExtApps {

namespace {

// Only strings can hold a value the raw form cannot carry: a byte 0 would end
// the string early on the wire and turn its tail into bogus entries, so such
// a value is refused before it enters the message.
template <typename T>
void checkCarriable(const T&) {}

void checkCarriable(const std::string& value)
{
    if (std::memchr(value.data(), '\0', value.size()) != nullptr) {
        throw std::invalid_argument("vlmExtApps::Message: a string entry cannot hold a byte 0 (found at index "
                                    + std::to_string(value.find('\0')) + " of a "
                                    + std::to_string(value.size()) + "-byte string)");
    }
}

} // namespace

Message::Message() = default;
Message::~Message() = default;

#define VLM_EXTAPPS_DEFINE_APPEND(code, name, Getter, T, bytes)                 \
    Message& Message::operator<<(T value)                                        \
    {                                                                            \
        checkCarriable(value);                                                   \
        m_entries.push_back(std::make_unique<MessageEntry_##name>(std::move(value))); \
        return *this;                                                            \
    }
VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DEFINE_APPEND)
#undef VLM_EXTAPPS_DEFINE_APPEND

Message& Message::operator<<(const char* value)
{
    if (value == nullptr) {
        throw std::invalid_argument("vlmExtApps::Message: a string entry cannot be a null pointer");
    }
    return *this << std::string(value);
}

// The getter throws before the position moves, so a failed read can be
// retried with the right type.
#define VLM_EXTAPPS_DEFINE_READ(code, name, Getter, T, bytes) \
    Message& Message::operator>>(T& value)                     \
    {                                                          \
        value = entryToRead().get##Getter();                   \
        ++m_readPosition;                                      \
        return *this;                                          \
    }
VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DEFINE_READ)
#undef VLM_EXTAPPS_DEFINE_READ

const MessageEntryBase& Message::entryToRead() const
{
    if (m_readPosition >= m_entries.size()) {
        throw MessageEofException();
    }
    return *m_entries[m_readPosition];
}

bool Message::atEnd() const
{
    return m_readPosition >= m_entries.size();
}

void Message::rewind()
{
    m_readPosition = 0;
}

std::size_t Message::entryCount() const
{
    return m_entries.size();
}

void Message::dump(std::ostream& stream) const
{
    stream << "There are " << m_entries.size() << " entries:" << std::endl;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        stream << "  " << i << ": type is " << m_entries[i]->getType() << std::endl;
    }
}

} // namespace vlmExtApps
