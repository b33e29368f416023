// SPDX-License-Identifier: GPL-3.0-or-later
// The raw form of a message: byte image of the entries, then escaping so that
// no zero byte is left. Both directions are driven by the type table, so a
// type's wire size and byte order are written down once.

#include "extapps/Message.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace vlmExtApps {

namespace {

constexpr unsigned char ESCAPE = 0xFF;
constexpr unsigned char ESCAPED_ZERO = 0x01;

// Wire size per type code, straight from the table.
constexpr std::size_t WIRE_BYTES[] = {
#define VLM_EXTAPPS_WIRE_BYTES(code, name, Getter, T, bytes) bytes,
    VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_WIRE_BYTES)
#undef VLM_EXTAPPS_WIRE_BYTES
};
constexpr std::size_t TYPE_COUNT = sizeof(WIRE_BYTES) / sizeof(WIRE_BYTES[0]);

// The table rows must stay in code order for WIRE_BYTES to be indexed by code,
// and a fixed wire size must match the value type.
#define VLM_EXTAPPS_CHECK_ROW(code, name, Getter, T, bytes)                           \
    static_assert(code < TYPE_COUNT && WIRE_BYTES[code] == bytes, "rows out of code order"); \
    static_assert(bytes == 0 || sizeof(T) == bytes, "wire size differs from the value type");
VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_CHECK_ROW)
#undef VLM_EXTAPPS_CHECK_ROW

// A fixed-size value as the bit pattern that goes on the wire: integers in
// two's complement, a bool as 0 or 1, a double as its IEEE-754 bits.
template <typename T>
struct FixedBits {
    static_assert(std::is_integral<T>::value, "fixed-size entries are integers, bool or double");
    using Unsigned = std::make_unsigned_t<T>;
    static std::uint64_t toBits(T value) { return static_cast<Unsigned>(value); }
    static T fromBits(std::uint64_t bits) { return static_cast<T>(static_cast<Unsigned>(bits)); }
};

template <>
struct FixedBits<bool> {
    static std::uint64_t toBits(bool value) { return value ? 1 : 0; }
    // Any byte other than 0 reads as true.
    static bool fromBits(std::uint64_t bits) { return bits != 0; }
};

template <>
struct FixedBits<double> {
    static std::uint64_t toBits(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    static double fromBits(std::uint64_t bits)
    {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// Appends image bytes to the raw form, escaping as it goes.
class RawWriter {
public:
    explicit RawWriter(std::string& out) : m_out(out) {}

    void byte(unsigned char b)
    {
        if (b == 0x00) {
            m_out.push_back(static_cast<char>(ESCAPE));
            m_out.push_back(static_cast<char>(ESCAPED_ZERO));
        } else if (b == ESCAPE) {
            m_out.push_back(static_cast<char>(ESCAPE));
            m_out.push_back(static_cast<char>(ESCAPE));
        } else {
            m_out.push_back(static_cast<char>(b));
        }
    }

    // String values never hold a byte 0 (appending refuses them), so only
    // 0xFF needs escaping; runs without one are copied in one go.
    void text(const std::string& value)
    {
        const char* p = value.data();
        const char* const end = p + value.size();
        while (p != end) {
            const void* hit = std::memchr(p, ESCAPE, static_cast<std::size_t>(end - p));
            const char* const stop = hit != nullptr ? static_cast<const char*>(hit) : end;
            m_out.append(p, stop);
            if (stop == end) {
                break;
            }
            byte(ESCAPE);
            p = stop + 1;
        }
        byte(0x00);
    }

private:
    std::string& m_out;
};

template <std::size_t Bytes, typename T>
void encodeValue(RawWriter& writer, const T& value)
{
    if constexpr (Bytes == 0) {
        writer.text(value);
    } else {
        std::uint64_t bits = FixedBits<T>::toBits(value);
        for (std::size_t i = 0; i < Bytes; ++i) {
            writer.byte(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8;
        }
    }
}

// Reads one value at `pos` of the image and moves `pos` past it. Returns
// false, leaving `pos` alone, when the image ends before the value does.
template <std::size_t Bytes, typename T>
bool decodeValue(const std::string& image, std::size_t& pos, T& value)
{
    if constexpr (Bytes == 0) {
        const void* zero = std::memchr(image.data() + pos, '\0', image.size() - pos);
        if (zero == nullptr) {
            return false;
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(zero) - (image.data() + pos));
        value.assign(image, pos, length);
        pos += length + 1;
    } else {
        if (image.size() - pos < Bytes) {
            return false;
        }
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < Bytes; ++i) {
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(image[pos + i])) << (8 * i);
        }
        value = FixedBits<T>::fromBits(bits);
        pos += Bytes;
    }
    return true;
}

void noteProblem(std::string* problem, const std::string& text)
{
    if (problem != nullptr && problem->empty()) {
        *problem = text;
    }
}

std::string hexByte(unsigned char b)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    return std::string("0x") + DIGITS[b >> 4] + DIGITS[b & 0x0F];
}

// Undoes the escaping: 0xFF 0xFF -> 0xFF, 0xFF 0x01 -> 0x00, 0xFF with any
// other character -> nothing (both dropped), a lone 0xFF at the end ->
// nothing. Everything else is copied.
std::string unescape(const std::string& raw, std::string* problem)
{
    std::string image;
    image.reserve(raw.size());
    const char* const begin = raw.data();
    const std::size_t size = raw.size();
    std::size_t i = 0;
    while (i < size) {
        const void* hit = std::memchr(begin + i, ESCAPE, size - i);
        const std::size_t stop = hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - begin) : size;
        image.append(begin + i, stop - i);
        if (stop == size) {
            break;
        }
        if (stop + 1 == size) {
            noteProblem(problem, "the raw form ends with a lone escape byte 0xFF");
            break;
        }
        const unsigned char next = static_cast<unsigned char>(raw[stop + 1]);
        if (next == ESCAPE) {
            image.push_back(static_cast<char>(ESCAPE));
        } else if (next == ESCAPED_ZERO) {
            image.push_back('\0');
        } else {
            noteProblem(problem, "escape byte 0xFF followed by " + hexByte(next) + " at raw offset "
                                     + std::to_string(stop) + " was dropped");
        }
        i = stop + 2;
    }
    return image;
}

} // namespace

std::string Message::toRaw() const
{
    // Room for the worst case of fixed values (every byte escaped) and for
    // strings without escapes; a string full of 0xFF just grows the buffer.
    std::size_t estimate = 0;
    for (const auto& entry : m_entries) {
        const std::int32_t type = entry->getType();
        estimate += type == MessageEntry_string::TYPE
                        ? static_cast<const MessageEntry_string&>(*entry).value().size() + 3
                        : 2 * (1 + WIRE_BYTES[type]);
    }
    std::string raw;
    raw.reserve(estimate);

    RawWriter writer(raw);
    for (const auto& entry : m_entries) {
        const std::int32_t type = entry->getType();
        writer.byte(static_cast<unsigned char>(type));
        // Entries enter a message only through the appends and fromRaw,
        // which create them from this same table, so the type code names
        // the entry's class.
        switch (type) {
#define VLM_EXTAPPS_ENCODE(code, name, Getter, T, bytes)                                    \
    case code:                                                                               \
        encodeValue<bytes>(writer, static_cast<const MessageEntry_##name&>(*entry).value()); \
        break;
            VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_ENCODE)
#undef VLM_EXTAPPS_ENCODE
        }
    }
    return raw;
}

std::unique_ptr<Message> Message::fromRaw(const std::string& raw, std::string* problem)
{
    if (problem != nullptr) {
        problem->clear();
    }
    const std::string image = unescape(raw, problem);

    auto message = std::make_unique<Message>();
    // Every entry takes at least two image bytes; a few slots up front spare
    // the small messages the vector's first regrowths.
    message->m_entries.reserve(std::min<std::size_t>(image.size() / 2, 8));

    std::size_t pos = 0;
    while (pos < image.size()) {
        const std::size_t start = pos;
        const unsigned char type = static_cast<unsigned char>(image[pos++]);
        bool complete = true;
        switch (type) {
#define VLM_EXTAPPS_DECODE(code, name, Getter, T, bytes)                                          \
    case code: {                                                                                   \
        T value{};                                                                                 \
        complete = decodeValue<bytes>(image, pos, value);                                          \
        if (complete) {                                                                            \
            message->m_entries.push_back(std::make_unique<MessageEntry_##name>(std::move(value))); \
        }                                                                                          \
        break;                                                                                     \
    }
            VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DECODE)
#undef VLM_EXTAPPS_DECODE
        default:
            // Without its size the rest of the image cannot be framed, so
            // stop rather than guess.
            noteProblem(problem, "unknown entry type " + std::to_string(type) + " at image offset "
                                     + std::to_string(start) + "; decoding stopped after "
                                     + std::to_string(message->m_entries.size()) + " entries");
            return message;
        }
        if (!complete) {
            noteProblem(problem, "entry of type " + std::to_string(type) + " at image offset "
                                     + std::to_string(start) + " is cut short; decoding stopped after "
                                     + std::to_string(message->m_entries.size()) + " entries");
            return message;
        }
    }
    return message;
}

} // namespace vlmExtApps
