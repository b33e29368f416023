// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's side of the port line protocol: reading the bridge's output lines and formatting
// the input lines sent to it.

#include <QString>
#include <QStringView>

#include <optional>

struct PortLine {
    int port = 0;
    quint32 value = 0;
};

// An output line of the bridge, "N:$hhhhhhhh" with N in 0..4. Only the "$" and at most eight
// digits after "N:" count; upper- and lower-case hex digits, "0x" hex and plain decimal are read
// as a Delphi StrToInt would. Anything else (echo lines, messages, a value that is not a number)
// gives no value.
std::optional<PortLine> parseBridgeLine(QStringView line);

// The Delphi number conversion: "$hex", "0xhex" or signed decimal, 32 bits.
std::optional<qint32> strToInt(QStringView text);

// The input line for a port: "%d:$%X" (upper-case digits, no leading zeros).
QString formatPortLine(int port, quint32 value);
