// SPDX-License-Identifier: GPL-3.0-or-later
// Random input, fixed seeds: fromRaw must survive any byte string, and
// every random message must come back entry for entry.

#include "MessageTestSupport.h"
#include "extapps/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

using namespace vlmExtApps;

namespace {

using Value = std::variant<unsigned char, unsigned short, unsigned int, std::uint64_t, signed char, short, int,
                           std::int64_t, std::string, double, bool, char>;

// Bytes that matter to the codec (escape, escaped zero, zero, type codes)
// come up far more often than in uniform noise.
unsigned char interestingByte(std::mt19937& rng)
{
    static const unsigned char SPECIAL[] = {0xFF, 0x01, 0x00, 0x02, 0x08, 0x09, 0x0A, 0x0C};
    if (rng() % 2 == 0) {
        return SPECIAL[rng() % sizeof SPECIAL];
    }
    return static_cast<unsigned char>(rng());
}

std::uint64_t randomBits(std::mt19937& rng)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | interestingByte(rng);
    }
    return bits;
}

Value randomValue(std::mt19937& rng)
{
    const std::uint64_t bits = randomBits(rng);
    switch (rng() % 12) {
    case 0: return static_cast<unsigned char>(bits);
    case 1: return static_cast<unsigned short>(bits);
    case 2: return static_cast<unsigned int>(bits);
    case 3: return static_cast<std::uint64_t>(bits);
    case 4: return static_cast<signed char>(bits);
    case 5: return static_cast<short>(bits);
    case 6: return static_cast<int>(bits);
    case 7: return static_cast<std::int64_t>(bits);
    case 8: {
        std::string s(rng() % 24, 'x');
        for (char& c : s) {
            unsigned char b = interestingByte(rng);
            c = static_cast<char>(b == 0 ? 'z' : b); // strings cannot carry a byte 0
        }
        return s;
    }
    case 9: {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 10: return (bits & 1) != 0;
    default: return static_cast<char>(bits);
    }
}

// Values compare bit for bit, so a NaN equals itself.
bool sameValue(const Value& a, const Value& b)
{
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
        return std::memcmp(&std::get<double>(a), &std::get<double>(b), sizeof(double)) == 0;
    }
    return a == b;
}

} // namespace

TEST(MessageFuzz, RandomMessagesComeBackEntryForEntry)
{
    std::mt19937 rng(20240601);
    for (int round = 0; round < 2000; ++round) {
        std::vector<Value> values(rng() % 10);
        Message m;
        for (Value& v : values) {
            v = randomValue(rng);
            std::visit([&m](const auto& x) { m << x; }, v);
        }
        const std::string raw = m.toRaw();
        ASSERT_EQ(raw.find('\0'), std::string::npos) << "round " << round;

        std::string problem;
        const auto decoded = Message::fromRaw(raw, &problem);
        ASSERT_EQ(problem, "") << "round " << round;
        ASSERT_EQ(decoded->entryCount(), values.size()) << "round " << round;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Read with a variable of the type that was appended.
            Value got = values[i];
            std::visit([&decoded](auto& x) { *decoded >> x; }, got);
            ASSERT_TRUE(sameValue(got, values[i])) << "round " << round << " entry " << i << " raw "
                                                   << messagetest::hex(raw);
        }
        EXPECT_TRUE(decoded->atEnd());
    }
}

// Run under the sanitizers this also proves that decoding stays inside its
// input. Whatever is decoded must be a message that encodes cleanly and then
// decodes to itself.
TEST(MessageFuzz, RandomBytesNeverBreakDecoding)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string raw(rng() % 48, '\0');
        for (char& c : raw) {
            c = static_cast<char>(interestingByte(rng));
        }
        const auto decoded = Message::fromRaw(raw);
        ASSERT_LE(decoded->entryCount(), raw.size() / 2) << messagetest::hex(raw);

        const std::string canonical = decoded->toRaw();
        ASSERT_EQ(canonical.find('\0'), std::string::npos);
        std::string problem;
        const auto again = Message::fromRaw(canonical, &problem);
        ASSERT_EQ(problem, "") << messagetest::hex(raw);
        ASSERT_EQ(again->toRaw(), canonical) << messagetest::hex(raw);
    }
}
