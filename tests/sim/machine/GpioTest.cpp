// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Gpio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace nBoardSim;

namespace {

// The board's contract: registers of port n at 0x20 * n.
constexpr std::uint32_t DIR = 0x00;
// Bits set here shield the latch from writes to PIN, SET and CLR, and read as 0 in PIN.
constexpr std::uint32_t MASK = 0x10;
constexpr std::uint32_t PIN = 0x14;
// Writing ones raises latch bits, while reading gives the whole latch with neither DIR nor MASK
// applied, so the tests use it to look at the latch.
constexpr std::uint32_t SET = 0x18;
constexpr std::uint32_t CLR = 0x1C;
// Serves both as the level of a port with every pin high and as the access mask of a full 32-bit
// write.
constexpr std::uint32_t WORD = 0xFFFFFFFF;

// Port 3's PIN, for example, is 0x20 * 3 + 0x14 = 0x74.
std::uint32_t at(unsigned port, std::uint32_t reg)
{
    return 0x20 * port + reg;
}

using Change = std::pair<unsigned, std::uint32_t>;

class GpioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Hooked up before the test body touches a register, so `changes` holds the reports in the
        // order they came.
        gpio.onPinsChanged = [this](unsigned port, std::uint32_t pins) { changes.emplace_back(port, pins); };
    }

    std::uint32_t get(std::uint32_t offset)
    {
        // A recognisable start value, so a read that returns true without storing anything fails
        // the caller's comparison.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_TRUE(gpio.read(offset, value)) << std::hex << offset;
        return value;
    }
    // `mask` selects the bits of the word that the access covers: 0x0000FF00 stands for a byte
    // write to bits 8 to 15.
    void put(std::uint32_t offset, std::uint32_t value, std::uint32_t mask = WORD)
    {
        EXPECT_TRUE(gpio.write(offset, value, mask)) << std::hex << offset;
    }

    Gpio gpio;
    std::vector<Change> changes;
};

TEST_F(GpioTest, PowerOnDrivesEveryPinHighAndSeesInputsHigh)
{
    for (unsigned port = 0; port < Gpio::PORT_COUNT; ++port) {
        EXPECT_EQ(gpio.pins(port), WORD);
        EXPECT_EQ(gpio.input(port), WORD);
        EXPECT_EQ(get(at(port, DIR)), 0u);
        EXPECT_EQ(get(at(port, MASK)), 0u);
        EXPECT_EQ(get(at(port, PIN)), WORD);
        // The latch starts at 0. The pins are high only because DIR 0 makes them all inputs, so
        // turning a bit into an output right after power-on pulls its pin low.
        EXPECT_EQ(get(at(port, SET)), 0u);
    }
}

TEST_F(GpioTest, PinReadsTheLatchOnOutputsAndTheBoardOnInputs)
{
    gpio.setInput(2, 0x0000FF00);
    put(at(2, DIR), 0x000000FF);
    put(at(2, PIN), 0xA5A5A5A5);
    // Bits 0 to 7 are outputs and give the latch's A5. The rest are inputs and give the board's
    // 0x0000FF00, hence 0x0000FFA5.
    EXPECT_EQ(get(at(2, PIN)), 0x0000FFA5u);
    EXPECT_EQ(gpio.pins(2), 0xFFFFFFA5u);
    EXPECT_EQ(get(at(2, SET)), 0xA5A5A5A5u) << "SET reads the whole latch";
}

TEST_F(GpioTest, PinsOfInputBitsStayHighWhateverTheLatch)
{
    // From a latch of 0 these two writes leave 0x0000FFFF, which stays invisible on the pins until
    // DIR turns the bits into outputs.
    put(at(1, SET), 0x0000FFFF);
    put(at(1, CLR), 0xFFFF0000);
    EXPECT_EQ(gpio.pins(1), WORD);
    put(at(1, DIR), 0xFFFFFFFF);
    EXPECT_EQ(gpio.pins(1), 0x0000FFFFu);
}

// Writes of every kind, on a port with DIR all output, MASK 0xFF00FF00 and the latch 0x0F0F0F0F
// before the write.
struct MaskedCase
{
    std::string name;
    std::uint32_t reg;
    std::uint32_t value;
    std::uint32_t accessMask;
    std::uint32_t latch; // expected latch (SET read) after the write
};

// A write reaches only the latch bits in accessMask & ~MASK. The halfword PIN case has 0xFFFF0000
// & 0x00FF00FF = 0x00FF0000, so writing zeros turns 0x0F0F0F0F into 0x0F000F0F.
TEST_F(GpioTest, MaskedBitsIgnorePinSetClrAndNarrowWritesTouchOnlyTheirBytes)
{
    const std::vector<MaskedCase> cases = {
        {"PinWriteSetsUnmaskedBits", PIN, 0xFFFFFFFF, WORD, 0x0FFF0FFF},
        {"PinWriteClearsUnmaskedBits", PIN, 0x00000000, WORD, 0x0F000F00},
        {"SetSetsOnlyUnmaskedOnes", SET, 0xF0F0F0F0, WORD, 0x0FFF0FFF},
        {"ClrClearsOnlyUnmaskedOnes", CLR, 0x0F0F0F0F, WORD, 0x0F000F00},
        {"SetOfZerosChangesNothing", SET, 0x00000000, WORD, 0x0F0F0F0F},
        {"ClrOfZerosChangesNothing", CLR, 0x00000000, WORD, 0x0F0F0F0F},
        {"ByteSetTouchesOnlyItsByte", SET, 0xFFFFFFFF, 0x000000FF, 0x0F0F0FFF},
        {"ByteClrTouchesOnlyItsByte", CLR, 0xFFFFFFFF, 0x00FF0000, 0x0F000F0F},
        {"HalfwordPinTouchesOnlyItsHalf", PIN, 0x00000000, 0xFFFF0000, 0x0F000F0F},
        {"ByteOfMaskedBitsChangesNothing", SET, 0xFFFFFFFF, 0x0000FF00, 0x0F0F0F0F},
    };
    for (const MaskedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the MASK left by the previous case, which would otherwise keep the PIN write
        // below from setting up the whole latch.
        gpio.reset();
        put(at(3, DIR), WORD);
        put(at(3, PIN), 0x0F0F0F0F);
        // Has to follow the PIN write: with this MASK already in place, the bits of 0xFF00FF00
        // would not take the starting latch.
        put(at(3, MASK), 0xFF00FF00);
        put(at(3, c.reg), c.value, c.accessMask);
        EXPECT_EQ(get(at(3, SET)), c.latch);
        EXPECT_EQ(gpio.pins(3), c.latch);
        EXPECT_EQ(get(at(3, PIN)), c.latch & 0x00FF00FF) << "masked bits read 0";
    }
}

TEST_F(GpioTest, NarrowWritesToDirAndMaskKeepTheOtherBytes)
{
    put(at(0, DIR), 0x11223344);
    put(at(0, DIR), 0xAABBCCDD, 0x0000FF00);
    // Only bits 8 to 15 come from the second write: CC replaces 33 and the other three bytes stay.
    EXPECT_EQ(get(at(0, DIR)), 0x1122CC44u);
    put(at(0, MASK), 0x55667788);
    put(at(0, MASK), 0x00000000, 0xFFFF0000);
    EXPECT_EQ(get(at(0, MASK)), 0x00007788u);
}

TEST_F(GpioTest, ClrReadsZero)
{
    // Fills the latch with ones, so the 0 read back cannot be the latch's own value.
    put(at(4, SET), WORD);
    EXPECT_EQ(get(at(4, CLR)), 0u);
}

TEST_F(GpioTest, PortsAreIndependent)
{
    for (unsigned port = 0; port < Gpio::PORT_COUNT; ++port) {
        put(at(port, DIR), 0xFF);
        put(at(port, PIN), 0xFFFFFF00 | port);
    }
    // A second loop, so that every port has been written before the first is checked and a write
    // that spilled into another port would show.
    for (unsigned port = 0; port < Gpio::PORT_COUNT; ++port)
        EXPECT_EQ(gpio.pins(port), 0xFFFFFF00 | port) << port;
}

TEST_F(GpioTest, OtherOffsetsAnswerNothing)
{
    // 0x04 to 0x0C lie between DIR and MASK, 0x24 is the same gap in port 1, 0x15 is not
    // word-aligned, and 0xA0 = 0x20 * 5 is just past port 4.
    for (std::uint32_t offset : {0x04u, 0x08u, 0x0Cu, 0x24u, 0x15u, 0xA0u, 0xB4u, 0x3FFCu}) {
        std::uint32_t value = 0;
        EXPECT_FALSE(gpio.read(offset, value)) << std::hex << offset;
        EXPECT_FALSE(gpio.write(offset, WORD, WORD)) << std::hex << offset;
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(GpioTest, TakeReadIsTrueOnceAfterTheFirmwareReadPin)
{
    EXPECT_FALSE(gpio.takeRead(0));
    get(at(0, DIR));
    get(at(0, SET));
    get(at(0, MASK));
    EXPECT_FALSE(gpio.takeRead(0)) << "only PIN reads count";
    get(at(0, PIN));
    get(at(0, PIN));
    // The flag is kept per port, and asking about port 1 leaves port 0's in place. Port 0's two
    // PIN reads count as one, since the first takeRead clears the flag.
    EXPECT_FALSE(gpio.takeRead(1));
    EXPECT_TRUE(gpio.takeRead(0));
    EXPECT_FALSE(gpio.takeRead(0));
    // A port number out of range answers false.
    EXPECT_FALSE(gpio.takeRead(Gpio::PORT_COUNT));
}

TEST_F(GpioTest, SetInputChangesWhatPinReadsButNotThePins)
{
    gpio.setInput(4, 0x000000F0);
    EXPECT_EQ(gpio.input(4), 0x000000F0u);
    EXPECT_EQ(get(at(4, PIN)), 0x000000F0u);
    EXPECT_EQ(gpio.pins(4), WORD);
    EXPECT_TRUE(changes.empty());
}

// Each write from the power-on state, with DIR 0xFF on port 1 already written.
struct ChangeCase
{
    std::string name;
    std::uint32_t offset;
    std::uint32_t value;
    std::vector<Change> expected;
};

// Reports follow the pin levels, not the registers: a write that alters only the latch under an
// input bit, or only MASK, must stay silent.
TEST_F(GpioTest, PinsChangedOnlyWhenThePinsChange)
{
    const std::vector<ChangeCase> cases = {
        {"ClrOfAnOutputBit", at(1, CLR), 0x01, {{1, 0xFFFFFFFE}}},
        {"ClrOfAnInputBitChangesNoPin", at(1, CLR), 0x100, {}},
        {"SetOfAnAlreadyHighLatch", at(1, SET), 0x01, {}},
        {"PinWriteOfTheSameLevels", at(1, PIN), 0xFFFFFFFF, {}},
        {"DirMakesAnInputAnOutputDrivingLow", at(1, DIR), 0x1FF, {{1, 0xFFFFFEFF}}},
        {"DirTheSameAgain", at(1, DIR), 0xFF, {}},
        {"MaskChangesNoPin", at(1, MASK), WORD, {}},
        {"OtherPort", at(2, DIR), 0x01, {{2, 0xFFFFFFFE}}},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        gpio.reset();
        put(at(1, DIR), 0xFF);
        // With this latch, DIR 0x1FF turns bit 8 into an output whose latch bit is low, so the
        // pins go from 0xFFFFFFFF to 0xFFFFFEFF.
        put(at(1, PIN), 0xFF); // latch: low byte high, the rest low
        // The setup itself moves pins (DIR 0xFF over a zero latch drives the low byte low), so its
        // reports are dropped before the write under test.
        changes.clear();
        put(c.offset, c.value);
        EXPECT_EQ(changes, c.expected);
    }
}

TEST_F(GpioTest, ResetKeepsInputsAndReportsTheChangedPortsInOrder)
{
    gpio.setInput(0, 0x12345678);
    // Port 3 is changed before port 1 to show that reset reports in port order, not in the order
    // of the writes. Port 2 gets only a MASK, which moves no pin, so it is not reported.
    put(at(3, DIR), 0xF);
    put(at(1, DIR), 0xF);
    put(at(2, MASK), 0xF);
    get(at(0, PIN));
    changes.clear();
    gpio.reset();
    EXPECT_EQ(changes, (std::vector<Change>{{1, WORD}, {3, WORD}}));
    EXPECT_EQ(gpio.input(0), 0x12345678u);
    EXPECT_EQ(get(at(2, MASK)), 0u);
    EXPECT_EQ(get(at(1, DIR)), 0u);
    EXPECT_FALSE(gpio.takeRead(0)) << "a reset forgets the read";
}

TEST_F(GpioTest, SaveAndLoadBringBackEveryPortWithItsInputs)
{
    gpio.setInput(4, 0x00FF00FF);
    put(at(4, DIR), 0xF0);
    put(at(4, PIN), 0x5A);
    put(at(4, MASK), 0x03);
    put(at(0, DIR), 0x1);
    get(at(2, PIN));
    const std::vector<std::uint8_t> saved = gpio.save();

    Gpio other;
    std::vector<Change> otherChanges;
    other.onPinsChanged = [&](unsigned port, std::uint32_t pins) { otherChanges.emplace_back(port, pins); };
    ASSERT_TRUE(other.load(saved));
    // Load reports the ports whose pins differ from those `other` had at power-on. Port 4 drives
    // bits 4 to 7 from latch 0x5A, giving 0x5F in the low byte.
    EXPECT_EQ(otherChanges, (std::vector<Change>{{0, 0xFFFFFFFE}, {4, 0xFFFFFF5F}}));
    // Compared before the PIN read below, because that read sets port 4's read flag, which is part
    // of the saved bytes.
    EXPECT_EQ(other.save(), saved);
    EXPECT_EQ(other.input(4), 0x00FF00FFu);
    std::uint32_t value = 0;
    ASSERT_TRUE(other.read(at(4, PIN), value));
    // Outputs give 0x50 and inputs 0x00FF000F, together 0x00FF005F; MASK 0x03 then blanks the two
    // lowest bits.
    EXPECT_EQ(value, 0x00FF005Cu);
    EXPECT_TRUE(other.takeRead(2));

    // Loading into the block it came from changes no pin.
    changes.clear();
    ASSERT_TRUE(gpio.load(saved));
    EXPECT_TRUE(changes.empty());
}

TEST_F(GpioTest, LoadRefusesBytesSaveDidNotGiveAndChangesNothing)
{
    // Moves the block away from its power-on state, so a refused load that reset it would be
    // noticed too.
    put(at(1, DIR), 0xFF00);
    const std::vector<std::uint8_t> before = gpio.save();
    std::vector<std::uint8_t> truncated = before;
    truncated.resize(truncated.size() - 1);
    std::vector<std::uint8_t> longer = before;
    longer.push_back(0);
    std::vector<std::uint8_t> wrongTag = before;
    wrongTag[0] ^= 0xFF;
    std::vector<std::uint8_t> badFlag = before;
    badFlag.back() = 2; // port 4's "read" flag
    for (const std::vector<std::uint8_t> &garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(before.size(), 0xAB), truncated, longer, wrongTag,
          badFlag}) {
        changes.clear();
        EXPECT_FALSE(gpio.load(garbage));
        // Saving again compares the whole state, so a load that applied some ports before refusing
        // would fail here.
        EXPECT_EQ(gpio.save(), before);
        EXPECT_TRUE(changes.empty());
    }
}

} // namespace
