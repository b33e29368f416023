// SPDX-License-Identifier: GPL-3.0-or-later
#include "BridgeLine.h"

namespace {

// Converts between protocol lines and port values. parseBridgeLine checks the port prefix and
// hands the rest to strToInt, which reads hex through hexDigit or decimal by itself;
// formatPortLine goes the opposite way. Text that does not fit gives an empty optional, never an
// exception or a partial value.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<qint32> strToInt(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    QStringView digits;
    bool hex = false;
    if (text.startsWith(u'$')) {
        hex = true;
        digits = text.mid(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        hex = true;
        digits = text.mid(2);
    }
    if (hex) {
        if (digits.isEmpty() || digits.size() > 8)
            return std::nullopt;
        quint32 value = 0;
        for (QChar c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = (value << 4) | static_cast<quint32>(d);
        }
        // Eight digits fill all 32 bits, so the sign may flip: "$FFFFFFFF" gives -1, which
        // parseBridgeLine casts back to 0xFFFFFFFF.
        return static_cast<qint32>(value);
    }
    bool negative = false;
    QStringView rest = text;
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest.startsWith(u'-');
        rest = rest.mid(1);
    }
    if (rest.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : rest) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Leaving at once keeps a long digit string from overflowing qint64. The bound lets
        // 2147483648 through because it is valid after a minus sign; without one the range test
        // below refuses it.
        if (value > 0x80000000LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFLL || value < -0x80000000LL)
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<PortLine> parseBridgeLine(QStringView line)
{
    if (line.size() < 2)
        return std::nullopt;
    const QChar first = line[0];
    if (first < u'0' || first > u'4' || line[1] != u':')
        return std::nullopt;
    // Nine characters hold "$" and eight digits, so text after them is ignored: "1:$000000FF rest"
    // gives port 1, value 255.
    const std::optional<qint32> value = strToInt(line.mid(2, 9));
    if (!value)
        return std::nullopt;
    return PortLine{first.unicode() - '0', static_cast<quint32>(*value)};
}

QString formatPortLine(int port, quint32 value)
{
    return QString::number(port) + QStringLiteral(":$") + QString::number(value, 16).toUpper();
}
