// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTS_EXTAPPS_MESSAGETESTSUPPORT_H
#define TESTS_EXTAPPS_MESSAGETESTSUPPORT_H

#include <cstdio>
#include <sstream>
#include <string>

namespace messagetest {

// "02 04 FF 01" -> the four bytes.
inline std::string bytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::string out;
    unsigned value = 0;
    // Reading stops at the first token that is not hexadecimal, so "02 zz 04" gives one byte; a
    // value above FF keeps only its low eight bits.
    while (in >> std::hex >> value) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// The bytes as "02 04 FF 01", for readable failures.
inline std::string hex(const std::string& data)
{
    std::string out;
    char buf[4];
    // As unsigned char, FF prints as two digits; a negative char would be widened to FFFFFFFF and
    // cut to "FFF" by the buffer.
    for (unsigned char c : data) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty()) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

} // namespace messagetest

#endif
