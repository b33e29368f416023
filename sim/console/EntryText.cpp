// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/EntryText.h"

#include "extapps/Message.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nBoardSim {

namespace {

using vlmExtApps::IncorrectTypeException;
using vlmExtApps::Message;

// Converts message entries to and from text of the form TYPE:VALUE, such as u8:5 or str:a\sb. In
// one direction appendEntry picks the type by its prefix, checks the value and appends it to the
// message as the matching C++ type. In the other, formatEntries walks the message from its start
// and joins the entries with blanks, which stays unambiguous because strings and characters are
// escaped so that no blank is left inside them. The integer parsers share one overflow-checked
// core and set their result only on success.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked the character with isHexDigit, since the last branch takes whatever
// is left to be A to F. For 'b' the result is 98 - 97 + 10 = 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Digits only, no sign: strtoull alone would accept "-1", blanks and "+".
bool parseMagnitude(const std::string &text, std::uint64_t &value)
{
    std::size_t start = 0;
    std::uint64_t base = 10;
    // The prefix counts only with something after it; a bare "0x" is read as decimal and fails at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    if (start == text.size())
        return false;
    std::uint64_t result = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        std::uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint64_t>(c - '0');
        else if (base == 16 && isHexDigit(c))
            digit = static_cast<std::uint64_t>(hexValue(c));
        else
            return false;
        // Tested before multiplying, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161 in base 10, a digit 5 still fits and gives the 64-bit maximum, while
        // a 6 lowers the bound to 1844674407370955160 and is refused.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return false;
        result = result * base + digit;
    }
    value = result;
    return true;
}

// Finds the shortest form that reads back as the same double: 0.1 stops at precision 1 as "0.1".
// Seventeen significant digits are enough for every double, so the loop need not go further. NaN
// is handled first because it never compares equal, even to itself.
std::string formatDouble(double value)
{
    if (std::isnan(value))
        return "nan";
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

template <typename T>
T take(Message &message)
{
    T value{};
    message >> value;
    return value;
}

// The entry at the read position in text form. Its type is learnt from a first read attempt:
// a mismatch names the entry's real type and leaves the position where it was.
std::string formatNext(Message &message)
{
    std::int32_t type;
    try {
        // Works only with an entry left to read, which formatEntries checks with atEnd.
        return "u8:" + std::to_string(take<unsigned char>(message));
    } catch (const IncorrectTypeException &e) {
        type = e.actualType;
    }
    switch (type) {
    case 1:
        return "u16:" + std::to_string(take<unsigned short>(message));
    case 2:
        return "u32:" + std::to_string(take<unsigned int>(message));
    case 3:
        return "u64:" + std::to_string(take<std::uint64_t>(message));
    case 4:
        return "i8:" + std::to_string(take<signed char>(message));
    case 5:
        return "i16:" + std::to_string(take<short>(message));
    case 6:
        return "i32:" + std::to_string(take<int>(message));
    case 7:
        return "i64:" + std::to_string(take<std::int64_t>(message));
    case 8:
        return "str:" + escapeToken(take<std::string>(message));
    case 9:
        return "double:" + formatDouble(take<double>(message));
    case 10:
        return take<bool>(message) ? "bool:true" : "bool:false";
    case 11:
        return "char:" + escapeToken(std::string(1, take<char>(message)));
    default:
        // The codec knows no other type, so a decoded message never gets here; stop rather than loop.
        return std::string();
    }
}

// The range check comes before the cast, so nothing is truncated: 256 for u8 is an error, not 0. T
// also decides which type is written to the message, which is why the value is cast back from 64
// bits.
template <typename T>
bool appendUnsigned(Message &message, const std::string &text, std::string &error)
{
    std::uint64_t value;
    if (!parseUnsigned(text, std::numeric_limits<T>::max(), value)) {
        error = "'" + text + "' is not a number from 0 to " + std::to_string(std::numeric_limits<T>::max());
        return false;
    }
    message << static_cast<T>(value);
    return true;
}

template <typename T>
bool appendSigned(Message &message, const std::string &text, std::string &error)
{
    std::int64_t value;
    if (!parseSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value)) {
        error = "'" + text + "' is not a number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                std::to_string(std::numeric_limits<T>::max());
        return false;
    }
    message << static_cast<T>(value);
    return true;
}

} // namespace

bool parseUnsigned(const std::string &text, std::uint64_t max, std::uint64_t &value)
{
    std::uint64_t parsed;
    if (!parseMagnitude(text, parsed) || parsed > max)
        return false;
    value = parsed;
    return true;
}

// The sign is removed before the magnitude is parsed, so "-0x10" gives -16 and "--5" fails.
// Negative text is compared with `min` alone and other text with `max` alone, so the range must
// include zero.
bool parseSigned(const std::string &text, std::int64_t min, std::int64_t max, std::int64_t &value)
{
    const bool negative = !text.empty() && text[0] == '-';
    std::uint64_t magnitude;
    if (!parseMagnitude(negative ? text.substr(1) : text, magnitude))
        return false;
    // For a minimum of -128 the limit is 127 + 1 = 128. A magnitude equal to the limit returns
    // `min` directly, because negating it as int64 would overflow for int64's own minimum.
    if (negative) {
        // -min does not fit in int64 for int64's own minimum, so compare magnitudes unsigned.
        const std::uint64_t limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
        if (magnitude > limit)
            return false;
        value = magnitude == limit ? min : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<std::uint64_t>(max))
            return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Printable ASCII passes unchanged except blank and backslash; other bytes become two hex digits,
// so a line feed turns into \x0a. unescapeToken reverses this exactly.
std::string escapeToken(const std::string &value)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        // Made unsigned so that bytes from 0x80 up give table indexes of 0 to 15 where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += "\\s";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x21 || byte >= 0x7f) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Builds the result aside, so `value` keeps its old content when a broken escape is met. The
// length tests before each lookahead make a backslash at the end of the token an error.
bool unescapeToken(const std::string &token, std::string &value, std::string &error)
{
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '\\') {
            out += token[i];
            continue;
        }
        if (i + 1 < token.size() && token[i + 1] == 's') {
            out += ' ';
            ++i;
        } else if (i + 1 < token.size() && token[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < token.size() && token[i + 1] == 'x' && isHexDigit(token[i + 2]) &&
                   isHexDigit(token[i + 3])) {
            out += static_cast<char>(hexValue(token[i + 2]) * 16 + hexValue(token[i + 3]));
            // Together with the loop's own step this passes the four characters of \xHH; for \x41
            // the byte added is 4 * 16 + 1 = 65.
            i += 3;
        } else {
            error = "broken escape in '" + token + "' (use \\s, \\\\ or \\xHH)";
            return false;
        }
    }
    value = out;
    return true;
}

bool appendEntry(Message &message, const std::string &text, std::string &error)
{
    // The first colon separates, so later ones belong to the value: "str:a:b" carries "a:b".
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "entry '" + text + "' is not TYPE:VALUE";
        return false;
    }
    const std::string type = text.substr(0, colon);
    const std::string value = text.substr(colon + 1);
    if (type == "u8")
        return appendUnsigned<unsigned char>(message, value, error);
    if (type == "u16")
        return appendUnsigned<unsigned short>(message, value, error);
    if (type == "u32")
        return appendUnsigned<unsigned int>(message, value, error);
    if (type == "u64")
        return appendUnsigned<std::uint64_t>(message, value, error);
    if (type == "i8")
        return appendSigned<signed char>(message, value, error);
    if (type == "i16")
        return appendSigned<short>(message, value, error);
    if (type == "i32")
        return appendSigned<int>(message, value, error);
    if (type == "i64")
        return appendSigned<std::int64_t>(message, value, error);
    if (type == "bool") {
        if (value == "true" || value == "1") {
            message << true;
        } else if (value == "false" || value == "0") {
            message << false;
        } else {
            error = "'" + value + "' is not true or false";
            return false;
        }
        return true;
    }
    if (type == "double") {
        char *end = nullptr;
        // Empty text is tested separately, because strtod would stop at its end and look
        // successful. Otherwise the end pointer must reach the last character, which refuses
        // "1.5x". strtod also accepts "nan" and "inf", so what formatDouble writes can be read
        // back.
        const double number = value.empty() ? 0.0 : std::strtod(value.c_str(), &end);
        if (value.empty() || end != value.c_str() + value.size()) {
            error = "'" + value + "' is not a number";
            return false;
        }
        message << number;
        return true;
    }
    if (type == "str" || type == "char") {
        std::string bytes;
        if (!unescapeToken(value, bytes, error))
            return false;
        // Checked after unescaping, since \x00 is how such a byte can be written in a token.
        if (bytes.find('\0') != std::string::npos) {
            error = "a message cannot carry the byte 00 in " + type;
            return false;
        }
        if (type == "char") {
            // Counts unescaped bytes, so \s and \x41 are one character each, while a letter
            // encoded as two bytes in UTF-8 is refused.
            if (bytes.size() != 1) {
                error = "char takes exactly one character, not '" + value + "'";
                return false;
            }
            message << bytes[0];
        } else {
            message << bytes;
        }
        return true;
    }
    error = "unknown entry type '" + type + "' (u8 u16 u32 u64 i8 i16 i32 i64 str bool char double)";
    return false;
}

std::string formatEntries(Message &message)
{
    // Makes the result independent of how far the message was read before; afterwards the read
    // position is left where formatting stopped.
    message.rewind();
    std::string out;
    while (!message.atEnd()) {
        const std::string entry = formatNext(message);
        // Known types give at least their prefix, even for an empty string ("str:"), so empty text
        // can only mean an unknown type.
        if (entry.empty())
            break;
        if (!out.empty())
            out += ' ';
        out += entry;
    }
    return out;
}

} // namespace nBoardSim
