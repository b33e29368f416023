// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The WebSocket protocol (RFC 6455) from the server's side, as data: the handshake's accept key,
// frames to send, and a reader of the client's frames that keeps nothing beyond one message of
// at most `maxMessage` bytes and refuses, with the close code the RFC asks for, everything else:
// unmasked frames, reserved bits, unknown opcodes, long or fragmented control frames, lengths
// not in their shortest form, continuation out of turn, text that is not UTF-8, bad close codes.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace web::websocket {

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

enum CloseCode : std::uint16_t {
    NORMAL = 1000,
    GOING_AWAY = 1001,
    PROTOCOL_ERROR = 1002,
    NO_CODE = 1005, // never sent: a close frame without a code
    BAD_DATA = 1007,
    POLICY_VIOLATED = 1008,
    TOO_BIG = 1009,
};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
QByteArray acceptKey(QByteArrayView clientKey);
// Whether a Sec-WebSocket-Key is the base64 of 16 bytes, as the RFC asks.
bool isValidClientKey(QByteArrayView clientKey);

// One whole frame from the server: unmasked, FIN set.
QByteArray frame(Opcode opcode, QByteArrayView payload);
// A close frame with this code and reason (cut to fit the 125 bytes of a control frame, on a
// character boundary).
QByteArray closeFrame(std::uint16_t code, QByteArrayView reasonUtf8);

class FrameReader
{
public:
    struct Event
    {
        enum class Kind { None, Text, Binary, Ping, Pong, Close, Error };
        Kind kind = Kind::None;
        QByteArray payload;     // Text, Binary: the message; Ping, Pong: the payload; Close: the reason
        std::uint16_t code = 0; // Close: the peer's code (NO_CODE without one); Error: the code to close with
        QByteArray error;       // Error: why, for the close frame's reason
    };

    explicit FrameReader(qsizetype maxMessage) : m_maxMessage(maxMessage) {}

    // Takes what it can from the front of `buffer`: the next message, control frame or error,
    // or None when more bytes are needed. After an Error the reader gives only that error.
    Event next(QByteArray &buffer);

private:
    Event fail(std::uint16_t code, const char *why);

    qsizetype m_maxMessage;
    bool m_inMessage = false; // a fragmented message has begun
    Opcode m_messageOpcode = Opcode::Text;
    QByteArray m_message;
    bool m_failed = false;
    Event m_failure;
};

} // namespace web::websocket
