// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Protocol.h"

#include "board/DigitText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace web {

namespace {

// One kind of message as data: which keys it must have besides "type". parseViewerMessage derives
// both its checks and the permitted number of keys from it.
struct Shape
{
    const char *type;
    ViewerMessage::Kind kind;
    const char *flag; // the boolean's key; null: none
    int maxNumber;    // 0: no "switch"
};

// "serial" is not here because it carries text with a length limit, which parseSerialMessage
// checks.
const Shape SHAPES[] = {
    {"tact", ViewerMessage::Kind::Tact, "pressed", board::TACT_COUNT},
    {"dip", ViewerMessage::Kind::Dip, "on", board::DIP_COUNT},
    {"toggle", ViewerMessage::Kind::Toggle, nullptr, board::DIP_COUNT},
    {"view", ViewerMessage::Kind::View, "log", 0},
    {"serial-view", ViewerMessage::Kind::SerialView, "on", 0},
};

// {"type":"serial","text":TEXT}
std::optional<ViewerMessage> parseSerialMessage(const QJsonObject &object, QString *error)
{
    // A missing key gives an undefined value, which is no string, so this one test covers both
    // absence and a wrong type.
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!text.isString()) {
        *error = QStringLiteral("\"serial\" needs \"text\": a string");
        return std::nullopt;
    }
    // "type" and "text" are known to be present by now, so any size other than 2 means extra keys.
    if (object.size() != 2) {
        *error = QStringLiteral("unknown keys in \"serial\"");
        return std::nullopt;
    }
    // The limit is on UTF-8 bytes, not characters: "é" counts as 2.
    const QByteArray bytes = text.toString().toUtf8();
    if (bytes.isEmpty() || bytes.size() > MAX_SERIAL_BYTES) {
        *error = QStringLiteral("\"serial\" needs 1 to %1 bytes of text, not %2").arg(MAX_SERIAL_BYTES).arg(bytes.size());
        return std::nullopt;
    }
    ViewerMessage message;
    message.kind = ViewerMessage::Kind::Serial;
    // Assigned with its length, so a NUL character inside the text does not cut it short.
    message.text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return message;
}

// Null tells the page that there is no value, as distinct from 0. A double holds any 32-bit number
// exactly, so nothing is rounded.
QJsonValue optionalNumber(const std::optional<std::uint32_t> &value)
{
    return value ? QJsonValue(static_cast<double>(*value)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Strict on purpose of the format: the type must be known, its keys present with the right JSON
// types, and no others there. On failure the result is empty and *error says why; on success
// *error is not touched.
std::optional<ViewerMessage> parseViewerMessage(const QByteArray &text, QString *error)
{
    // Measured before parsing, so an oversized message costs no JSON work.
    if (text.size() > MAX_MESSAGE_BYTES) {
        *error = QStringLiteral("message longer than %1 bytes").arg(MAX_MESSAGE_BYTES);
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: ") + parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (!type.isString()) {
        *error = QStringLiteral("no \"type\" text");
        return std::nullopt;
    }
    if (type.toString() == QLatin1String("serial"))
        return parseSerialMessage(object, error);
    for (const Shape &shape : SHAPES) {
        if (type.toString() != QLatin1String(shape.type))
            continue;
        // "type" plus whatever the shape asks for: "tact" has a flag and a switch, so 1 + 1 + 1 =
        // 3; "toggle" has no flag and "view" no switch, so each has 2.
        const int keys = 1 + (shape.flag ? 1 : 0) + (shape.maxNumber ? 1 : 0);
        ViewerMessage message;
        message.kind = shape.kind;
        if (shape.flag) {
            const QJsonValue flag = object.value(QLatin1String(shape.flag));
            if (!flag.isBool()) {
                *error = QStringLiteral("\"%1\" needs \"%2\": true or false").arg(shape.type, shape.flag);
                return std::nullopt;
            }
            message.on = flag.toBool();
        }
        if (shape.maxNumber) {
            const QJsonValue number = object.value(QStringLiteral("switch"));
            // A missing or non-numeric "switch" becomes -1, which is out of range as well. 3 and
            // 3.0 are the same number here and pass; 1.5 differs from its floor and is refused.
            const double value = number.toDouble(-1);
            // In range before any conversion: a double beyond int's range has no int.
            if (!number.isDouble() || !(value >= 1 && value <= shape.maxNumber) || value != std::floor(value)) {
                *error = QStringLiteral("\"%1\" needs \"switch\": a whole number from 1 to %2")
                             .arg(shape.type)
                             .arg(shape.maxNumber);
                return std::nullopt;
            }
            // Exact, as the value is now known to be whole and within range. The number stays
            // 1-based, as the viewer sent it.
            message.number = static_cast<int>(value);
        }
        // Comes after the checks for required keys: with those known to be present, a differing
        // count can only mean extra ones.
        if (object.size() != keys) {
            *error = QStringLiteral("unknown keys in \"%1\"").arg(shape.type);
            return std::nullopt;
        }
        return message;
    }
    *error = QStringLiteral("unknown type \"%1\"").arg(type.toString().left(40));
    return std::nullopt;
}

// Bit 0 is "a" and bit 7 is "p", and the letters come out in bit order: 0x06 has bits 1 and 2 set
// and gives "bc". A mask of 0 gives an empty string.
std::string segmentLetters(std::uint8_t litMask)
{
    static const char LETTERS[] = "abcdefgp";
    std::string letters;
    for (int bit = 0; bit < 8; ++bit)
        if (litMask & (1u << bit))
            letters += LETTERS[bit];
    return letters;
}

// Builds one self-contained state message. Board values that are not known are sent as null, while
// "log" and "serial" are left out altogether when their pointer is null, so the page can tell
// "nothing to say" from an empty list.
QByteArray formatState(const BoardView &view, const LogPart *log, const SerialPart *serial)
{
    QJsonObject state;
    state.insert(QStringLiteral("type"), QStringLiteral("state"));
    state.insert(QStringLiteral("link"),
                 QJsonObject{{QStringLiteral("state"), QLatin1String(board::BridgeStatus::kindName(view.status.kind()))},
                             {QStringLiteral("text"), QString::fromStdString(view.status.text())}});
    const auto &led = view.outputs[board::LED_PORT];
    // The optional is tested before it is read; null means no value for the LED's port, which is
    // not the same as an unlit LED.
    state.insert(QStringLiteral("led"), led ? QJsonValue(board::ledLit(*led)) : QJsonValue(QJsonValue::Null));
    const auto &left = view.outputs[board::LEFT_DIGIT_PORT];
    const auto &right = view.outputs[board::RIGHT_DIGIT_PORT];
    // Both digits or none: if either port has no value, "digits" is null as a whole. Otherwise the
    // array holds the left digit first.
    if (left && right) {
        QJsonArray digits;
        for (std::uint32_t value : {*left, *right}) {
            // Letters and text come from the same mask, so the drawn segments and the readable
            // digit cannot disagree.
            const std::uint8_t mask = board::digitMask(value);
            digits.append(QJsonObject{{QStringLiteral("segments"), QString::fromStdString(segmentLetters(mask))},
                                      {QStringLiteral("text"), QString::fromStdString(board::digitText(mask))}});
        }
        state.insert(QStringLiteral("digits"), digits);
    } else {
        state.insert(QStringLiteral("digits"), QJsonValue(QJsonValue::Null));
    }
    // The array position is the only thing that identifies a button, so the order of the view is
    // kept; "dip" below works alike.
    QJsonArray tact;
    for (bool pressed : view.tactPressed)
        tact.append(pressed);
    state.insert(QStringLiteral("tact"), tact);
    QJsonArray dip;
    for (bool on : view.dipOn)
        dip.append(on);
    state.insert(QStringLiteral("dip"), dip);
    QJsonArray outputs;
    QJsonArray inputs;
    // Both arrays have one entry per port, with null for an unknown one, so that an entry's index
    // remains its port number.
    for (int port = 0; port < board::PORT_COUNT; ++port) {
        outputs.append(optionalNumber(view.outputs[static_cast<std::size_t>(port)]));
        inputs.append(optionalNumber(view.inputs[static_cast<std::size_t>(port)]));
    }
    state.insert(QStringLiteral("ports"), QJsonObject{{QStringLiteral("out"), outputs}, {QStringLiteral("in"), inputs}});
    // The skipped count goes out as a double because that is how JSON numbers are held here; whole
    // numbers are exact up to 2^53.
    if (log) {
        QJsonArray lines;
        for (const std::string &line : log->lines)
            lines.append(QString::fromStdString(line));
        state.insert(QStringLiteral("log"), QJsonObject{{QStringLiteral("lines"), lines},
                                                        {QStringLiteral("skipped"), static_cast<double>(log->skipped)}});
    }
    // Unlike the log, this also carries "partial" and "problem", which are sent even when empty.
    if (serial) {
        QJsonArray lines;
        for (const std::string &line : serial->lines)
            lines.append(QString::fromStdString(line));
        state.insert(QStringLiteral("serial"),
                     QJsonObject{{QStringLiteral("lines"), lines},
                                 {QStringLiteral("skipped"), static_cast<double>(serial->skipped)},
                                 {QStringLiteral("partial"), QString::fromStdString(serial->partial)},
                                 {QStringLiteral("problem"), QString::fromStdString(serial->problem)}});
    }
    // Compact form puts no line breaks or indentation between the values, which keeps each message
    // small.
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace web
