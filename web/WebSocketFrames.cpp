// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/WebSocketFrames.h"

#include <QCryptographicHash>

namespace web::websocket {

namespace {

// Builds the frames a server sends and takes apart those a client sends, working on byte arrays
// without touching a socket. The reader is called again and again on one buffer: it removes whole
// frames from the front, leaves an incomplete one in place, and gathers fragments until the final
// one arrives. A broken rule goes through fail(), after which the reader repeats that error. The
// string here is fixed by RFC 6455; with any other, clients would reject the accept key.
const QByteArrayView HANDSHAKE_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool isValidCloseCode(std::uint16_t code)
{
    // The gaps hold codes that must not be sent, such as 1005 (no code given) and 1006 (connection
    // lost); 3000 to 4999 belong to libraries and applications.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

QByteArray acceptKey(QByteArrayView clientKey)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The key is hashed as the text the client sent, not decoded, and the fixed string must follow
    // it.
    hash.addData(clientKey);
    hash.addData(HANDSHAKE_GUID);
    return hash.result().toBase64();
}

bool isValidClientKey(QByteArrayView clientKey)
{
    // 16 bytes make 24 base64 characters, padding included, but 24 characters can also hold 17 or
    // 18 bytes, so the decoded size is checked as well.
    if (clientKey.size() != 24)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(clientKey.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

QByteArray frame(Opcode opcode, QByteArrayView payload)
{
    QByteArray bytes;
    // The longest header is 10 bytes: two, then eight of length. A server's frame carries no mask.
    bytes.reserve(payload.size() + 10);
    bytes += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
    const auto size = static_cast<quint64>(payload.size());
    // 126 and 127 in the length byte announce a longer form, so only sizes up to 125 fit in it
    // directly. A size of 300 is written as 126, 0x01, 0x2C; 70000 takes 127 and eight bytes,
    // highest first.
    if (size < 126) {
        bytes += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        bytes += static_cast<char>(126);
        bytes += static_cast<char>(size >> 8);
        bytes += static_cast<char>(size & 0xFF);
    } else {
        bytes += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((size >> shift) & 0xFF);
    }
    bytes += payload;
    return bytes;
}

QByteArray closeFrame(std::uint16_t code, QByteArrayView reasonUtf8)
{
    QByteArray payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // 125 bytes less the two of the code leave 123 for the reason. If the cut leaves only the
    // first byte of a two-byte character, one chop drops it and 122 remain.
    QByteArrayView reason = reasonUtf8.first(std::min<qsizetype>(reasonUtf8.size(), 123));
    // Not in the middle of a character.
    while (!reason.isEmpty() && !reason.isValidUtf8())
        reason.chop(1);
    payload += reason;
    return frame(Opcode::Close, payload);
}

FrameReader::Event FrameReader::fail(std::uint16_t code, const char *why)
{
    // Kept so that later calls to next() return the same error without looking at the buffer; the
    // gathered fragments are let go.
    m_failed = true;
    m_failure = Event{Event::Kind::Error, {}, code, why};
    m_message.clear();
    return m_failure;
}

FrameReader::Event FrameReader::next(QByteArray &buffer)
{
    if (m_failed)
        return m_failure;
    for (;;) {
        // Returning None leaves the buffer untouched, so the next call parses the header afresh
        // with more bytes.
        if (buffer.size() < 2)
            return {};
        const auto b0 = static_cast<std::uint8_t>(buffer[0]);
        const auto b1 = static_cast<std::uint8_t>(buffer[1]);
        const bool fin = b0 & 0x80;
        const std::uint8_t opcode = b0 & 0x0F;
        if (b0 & 0x70)
            return fail(PROTOCOL_ERROR, "reserved bits set");
        const bool control = opcode & 0x08;
        if (opcode != 0x0 && opcode != 0x1 && opcode != 0x2 && opcode != 0x8 && opcode != 0x9 && opcode != 0xA)
            return fail(PROTOCOL_ERROR, "unknown opcode");
        if (!(b1 & 0x80))
            return fail(PROTOCOL_ERROR, "unmasked frame");
        quint64 length = b1 & 0x7F;
        qsizetype headerSize = 2;
        if (length == 126) {
            if (buffer.size() < 4)
                return {};
            // For example 0x01, 0x2C gives 300, while 0x00, 0x64 gives 100, which belonged in the
            // length byte itself and is refused.
            length = (static_cast<quint64>(static_cast<std::uint8_t>(buffer[2])) << 8) | static_cast<std::uint8_t>(buffer[3]);
            if (length < 126)
                return fail(PROTOCOL_ERROR, "length not in its shortest form");
            headerSize = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return {};
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(buffer[i]);
            if (length >> 63)
                return fail(PROTOCOL_ERROR, "length beyond 63 bits");
            if (length <= 0xFFFF)
                return fail(PROTOCOL_ERROR, "length not in its shortest form");
            headerSize = 10;
        }
        if (control && (!fin || length > 125))
            return fail(PROTOCOL_ERROR, "fragmented or long control frame");
        // Control frames skip these checks because they may arrive between the fragments of a
        // message. The gathered size never exceeds the maximum, so the subtraction below cannot go
        // negative: with a maximum of 1000 and 600 gathered, a fragment of 500 is refused.
        if (!control) {
            if (opcode == 0x0 && !m_inMessage)
                return fail(PROTOCOL_ERROR, "continuation without a message");
            if (opcode != 0x0 && m_inMessage)
                return fail(PROTOCOL_ERROR, "new message before the last one ended");
            // Refused from the header alone: nothing of a long message is kept.
            if (length > static_cast<quint64>(m_maxMessage - m_message.size()))
                return fail(TOO_BIG, "message longer than the server takes");
        }
        // The 4 is the mask, which follows the length. The length has passed the limits above, so
        // the cast keeps its value.
        const qsizetype frameSize = headerSize + 4 + static_cast<qsizetype>(length);
        if (buffer.size() < frameSize)
            return {};
        const char *mask = buffer.constData() + headerSize;
        QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
        const char *masked = buffer.constData() + headerSize + 4;
        // The four mask bytes repeat, so byte 4 uses mask[0] again; 0x47 under a mask byte of 0x0F
        // becomes 0x48.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(masked[i] ^ mask[i % 4]);
        // Only now is the frame consumed; the mask pointers into the buffer must not be used after
        // this.
        buffer.remove(0, frameSize);

        switch (static_cast<Opcode>(opcode)) {
        case Opcode::Ping:
            return Event{Event::Kind::Ping, payload, 0, {}};
        case Opcode::Pong:
            return Event{Event::Kind::Pong, payload, 0, {}};
        case Opcode::Close: {
            if (payload.isEmpty())
                return Event{Event::Kind::Close, {}, NO_CODE, {}};
            if (payload.size() < 2)
                return fail(PROTOCOL_ERROR, "close frame with half a code");
            const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                         static_cast<std::uint8_t>(payload[1]));
            if (!isValidCloseCode(code))
                return fail(PROTOCOL_ERROR, "invalid close code");
            const QByteArray reason = payload.mid(2);
            if (!reason.isValidUtf8())
                return fail(BAD_DATA, "close reason is not UTF-8");
            return Event{Event::Kind::Close, reason, code, {}};
        }
        default:
            break;
        }
        // A continuation keeps the opcode of the first fragment, which decides the kind of the
        // whole message.
        if (opcode != 0x0) {
            m_inMessage = true;
            m_messageOpcode = static_cast<Opcode>(opcode);
        }
        m_message += payload;
        if (!fin)
            continue;
        m_inMessage = false;
        Event event;
        // The swap also leaves m_message empty for the next message.
        event.payload.swap(m_message);
        if (m_messageOpcode == Opcode::Binary) {
            event.kind = Event::Kind::Binary;
        } else {
            // Checked on the whole message, since a character may be split between two fragments.
            if (!event.payload.isValidUtf8())
                return fail(BAD_DATA, "text is not UTF-8");
            event.kind = Event::Kind::Text;
        }
        return event;
    }
}

} // namespace web::websocket
