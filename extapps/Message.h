// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef EXTAPPS_MESSAGE_H
#define EXTAPPS_MESSAGE_H

#include "extapps/MessageEntry.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vlmExtApps {

// A typed message: an ordered list of typed entries, built by appending
// values and consumed by reading them back in the same order.
//
// Raw form (what travels through the mailboxes as one text string): for each
// entry, one byte with its type code and then its value bytes (integers,
// doubles as their IEEE bit pattern, least significant byte first; a bool as
// 0 or 1; a string as its bytes and a closing 0). In that byte image every
// 0x00 is then written as 0xFF 0x01 and every 0xFF as 0xFF 0xFF, so the raw
// form never contains a zero byte.
//
// Not thread-safe: one thread at a time builds, reads or encodes a message.
class Message {
public:
    Message();
    ~Message();

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Appends one entry of the value's type and leaves the read position
    // alone. Throws only std::bad_alloc, and std::invalid_argument for a
    // string that cannot be carried (one holding a byte 0, or a null
    // pointer); the message is then unchanged.
    Message& operator<<(unsigned char value);  // MessageEntry_uint8
    Message& operator<<(unsigned short value); // MessageEntry_uint16
    Message& operator<<(unsigned int value);   // MessageEntry_uint32
    Message& operator<<(std::uint64_t value);  // MessageEntry_uint64
    Message& operator<<(signed char value);    // MessageEntry_int8
    Message& operator<<(short value);          // MessageEntry_int16
    Message& operator<<(int value);            // MessageEntry_int32
    Message& operator<<(std::int64_t value);   // MessageEntry_int64
    Message& operator<<(std::string value);    // MessageEntry_string
    Message& operator<<(double value);         // MessageEntry_double
    Message& operator<<(bool value);           // MessageEntry_bool
    Message& operator<<(char value);           // MessageEntry_char8
    // A string literal is a string, not the bool its pointer converts to.
    Message& operator<<(const char* value);    // MessageEntry_string

    // Reads the entry at the read position into the variable and advances.
    // Throws MessageEofException when no entry is left and
    // IncorrectTypeException when the entry has another type; after a failed
    // read the position is where it was, so the entry can be read again.
    Message& operator>>(unsigned char& value);
    Message& operator>>(unsigned short& value);
    Message& operator>>(unsigned int& value);
    Message& operator>>(std::uint64_t& value);
    Message& operator>>(signed char& value);
    Message& operator>>(short& value);
    Message& operator>>(int& value);
    Message& operator>>(std::int64_t& value);
    Message& operator>>(std::string& value);
    Message& operator>>(double& value);
    Message& operator>>(bool& value);
    Message& operator>>(char& value);

    // True when no entry is left to read.
    bool atEnd() const;
    // Reading starts again at the first entry.
    void rewind();
    std::size_t entryCount() const;

    // "There are <n> entries:" then "  <index>: type is <code>" per entry,
    // each line flushed.
    void dump(std::ostream& stream) const;

    // The raw form of all entries, whatever the read position.
    std::string toRaw() const;

    // Decodes a raw form into a new message, read position 0. Never reads
    // past the end of the input. An escape 0xFF followed by anything but
    // 0xFF or 0x01 is dropped with that character and decoding goes on; an
    // unknown type code or a last entry cut short ends decoding, and the
    // entries before it are kept. When `problem` is given it receives a
    // description of the first such fault, or is cleared when there was none.
    static std::unique_ptr<Message> fromRaw(const std::string& raw, std::string* problem = nullptr);

private:
    const MessageEntryBase& entryToRead() const;

    std::vector<std::unique_ptr<MessageEntryBase>> m_entries;
    std::uint32_t m_readPosition = 0; // index of the next entry to read
};

} // namespace vlmExtApps

#endif
