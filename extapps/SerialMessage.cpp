// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/SerialMessage.h"

#include "extapps/Message.h"
#include "extapps/MessageEntry.h"

namespace vlmExtApps {

// Converts serial bytes to message entries and back. Writing cuts the bytes at each zero into
// string runs and single-byte entries; reading joins whatever runs and bytes it finds, so only the
// byte order matters, not the split. In the outgoing form the lost count comes first and must be
// read before the data.
void appendSerialBytes(Message &message, const std::string &bytes)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t zero = bytes.find('\0', start);
        const std::size_t end = zero == std::string::npos ? bytes.size() : zero;
        // Skips empty runs: 'A' 'B' 0 0 'C' becomes "AB", 0, 0, "C", with nothing between the
        // zeros.
        if (end > start)
            message << bytes.substr(start, end - start);
        if (zero == std::string::npos)
            break;
        message << static_cast<unsigned char>(0);
        start = zero + 1;
    }
}

bool readSerialBytes(Message &message, std::string *bytes, std::string *problem, std::size_t limit)
{
    bytes->clear();
    while (!message.atEnd()) {
        std::string run;
        unsigned char byte = 0;
        try {
            message >> run;
        } catch (const IncorrectTypeException &) {
            try {
                // Relies on the mismatch above leaving the entry unread.
                message >> byte;
            } catch (const IncorrectTypeException &) {
                *problem = "an entry that is neither str nor u8";
                return false;
            }
            run.assign(1, static_cast<char>(byte));
        }
        // Checked before appending, so *bytes never passes the limit; exactly limit bytes are
        // accepted. After a failure it still holds the runs read so far.
        if (bytes->size() + run.size() > limit) {
            *problem = "more than " + std::to_string(limit) + " bytes";
            return false;
        }
        bytes->append(run);
    }
    return true;
}

std::string serialOutMessage(std::uint32_t lost, const std::string &bytes)
{
    Message message;
    message << static_cast<unsigned int>(lost);
    appendSerialBytes(message, bytes);
    return message.toRaw();
}

std::string serialInMessage(const std::string &bytes)
{
    Message message;
    appendSerialBytes(message, bytes);
    return message.toRaw();
}

bool readSerialOutMessage(Message &message, std::uint32_t *lost, std::string *bytes, std::string *problem)
{
    unsigned int count = 0;
    try {
        // An empty message and a wrong first entry both fail here, leaving *lost and *bytes
        // untouched.
        message >> count;
    } catch (const MessageEofException &) {
        *problem = "no count of lost bytes";
        return false;
    } catch (const IncorrectTypeException &) {
        *problem = "no count of lost bytes";
        return false;
    }
    *lost = count;
    return readSerialBytes(message, bytes, problem);
}

} // namespace vlmExtApps
