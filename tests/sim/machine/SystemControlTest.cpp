// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/SystemControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nBoardSim;

namespace {

// The board's contract.
constexpr std::uint32_t MAMCR = 0x000;
constexpr std::uint32_t MAMTIM = 0x004;
constexpr std::uint32_t MEMMAP = 0x040;
constexpr std::uint32_t PLLCON = 0x080;
constexpr std::uint32_t PLLCFG = 0x084;
constexpr std::uint32_t PLLSTAT = 0x088;
constexpr std::uint32_t PLLFEED = 0x08C;
constexpr std::uint32_t PCON = 0x0C0;
constexpr std::uint32_t PCONP = 0x0C4;
constexpr std::uint32_t VPBDIV = 0x100;
constexpr std::uint32_t SCS = 0x1A0;
constexpr std::uint32_t WORD = 0xFFFFFFFF;
constexpr std::uint32_t OSCILLATOR_READY = 1u << 6;

// Each test gets its own fixture object and so a device at power-on. The two helpers also check
// that the device answers the offset, so a test for an offset that is refused has to call read and
// write itself.
class SystemControlTest : public ::testing::Test
{
protected:
    std::uint32_t get(std::uint32_t offset)
    {
        // A read that returns true without storing a value would leave this pattern behind, and
        // the caller's comparison would fail.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_TRUE(sysctl.read(offset, value)) << std::hex << offset;
        return value;
    }
    // The mask names the bits of the register that the bus access covers; without one the whole
    // word is written.
    void put(std::uint32_t offset, std::uint32_t value, std::uint32_t mask = WORD)
    {
        EXPECT_TRUE(sysctl.write(offset, value, mask)) << std::hex << offset;
    }

    SystemControl sysctl;
};

TEST_F(SystemControlTest, StartUpRegistersReadBackAsWritten)
{
    const std::vector<std::uint32_t> offsets = {MAMCR, MAMTIM, MEMMAP, PLLCON, PLLCFG, PCON, PCONP,
                                                VPBDIV, 0x104,  0x108,  0x10C,  0x1A8,  0x1AC};
    // All the writes come before the first read, and each value carries its own offset, so two
    // registers that shared storage would show up. PCON, for example, gets 0xA50000C0.
    for (std::uint32_t offset : offsets)
        put(offset, 0xA5000000 | offset);
    for (std::uint32_t offset : offsets)
        EXPECT_EQ(get(offset), 0xA5000000 | offset) << std::hex << offset;
    sysctl.wakeUp(); // PCON's bits 0 and 1 are clear in what was written
    EXPECT_FALSE(sysctl.idleRequested());
}

TEST_F(SystemControlTest, PowerOnValues)
{
    EXPECT_EQ(get(PCONP), 0x03BEu);
    EXPECT_EQ(get(PCON), 0u);
    EXPECT_EQ(get(PLLSTAT), 0u);
    EXPECT_EQ(get(SCS), OSCILLATOR_READY);
    EXPECT_FALSE(sysctl.idleRequested());
}

// PLLCON and PLLCFG as written, and the status they give.
struct PllCase
{
    std::string name;
    std::uint32_t control;
    std::uint32_t config;
    // The low 15 bits come from PLLCFG. PLLCON bit 0 shows as bit 24 and also sets the lock, bit
    // 26, while PLLCON bit 1 shows as bit 25: control 3 with config 0x24 gives 0x07000024.
    std::uint32_t status;
};

TEST_F(SystemControlTest, PllStatusMirrorsConfigurationAndLocksOnceEnabled)
{
    const std::vector<PllCase> cases = {
        {"Off", 0, 0x24, 0x00000024},
        {"EnabledLocksAtOnce", 1, 0x24, 0x05000024},
        {"EnabledAndConnected", 3, 0x24, 0x07000024},
        {"ConnectedWithoutEnableIsNotLocked", 2, 0x60, 0x02000060},
        {"OnlyFifteenConfigurationBits", 1, 0xFFFFFFFF, 0x05007FFF},
        {"OtherControlBitsDoNotShow", 0xFC, 0x0, 0},
    };
    // The cases share one device, which works because each of them writes both registers in full.
    for (const PllCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No write to PLLFEED follows: the status shows the new settings at once.
        put(PLLCON, c.control);
        put(PLLCFG, c.config);
        EXPECT_EQ(get(PLLSTAT), c.status);
    }
}

TEST_F(SystemControlTest, PllStatusIsReadOnlyAndTheFeedReadsZero)
{
    put(PLLCFG, 0x23);
    // The write is accepted but changes nothing: with PLLCON at 0 the status is still the
    // configuration, 0x23.
    put(PLLSTAT, WORD);
    EXPECT_EQ(get(PLLSTAT), 0x23u);
    put(PLLFEED, 0xAA);
    put(PLLFEED, 0x55);
    EXPECT_EQ(get(PLLFEED), 0u);
}

TEST_F(SystemControlTest, OscillatorReadyAlwaysReadsOne)
{
    put(SCS, 0);
    EXPECT_EQ(get(SCS), OSCILLATOR_READY);
    put(SCS, 0x21);
    // The written bits are kept and the ready bit is added: 0x21 gives 0x61.
    EXPECT_EQ(get(SCS), 0x21 | OSCILLATOR_READY);
}

// PCON as written and whether the core is asked to sleep.
struct IdleCase
{
    std::string name;
    std::uint32_t pcon;
    bool idle;
};

TEST_F(SystemControlTest, IdleOrPowerDownAskTheCoreToSleepAndWakeUpClearsThem)
{
    const std::vector<IdleCase> cases = {
        {"Nothing", 0x00, false},
        {"Idle", 0x01, true},
        {"PowerDownActsAsIdle", 0x02, true},
        {"Both", 0x03, true},
        {"OtherBitsDoNotSleep", 0xFC, false},
    };
    for (const IdleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The full write also replaces the bits that the case before left in PCON, so the order of
        // the cases does not matter.
        put(PCON, c.pcon);
        EXPECT_EQ(sysctl.idleRequested(), c.idle);
        sysctl.wakeUp();
        EXPECT_FALSE(sysctl.idleRequested());
        // Waking clears bits 0 and 1 and nothing else: 0x03 becomes 0, and 0xFC stays 0xFC.
        EXPECT_EQ(get(PCON), c.pcon & ~3u) << "the other bits stay";
    }
}

TEST_F(SystemControlTest, NarrowWritesChangeOnlyTheirBytes)
{
    // PCONP starts at 0x03BE. The mask lets byte 1 through, so 03 becomes FF and the low byte BE
    // stays.
    put(PCONP, 0x00FF00, 0x0000FF00);
    EXPECT_EQ(get(PCONP), 0x0000FFBEu);
    put(PCON, 0x0100, 0x0000FF00);
    EXPECT_FALSE(sysctl.idleRequested()) << "the byte with the idle bit was not written";
    put(PCON, 0x01, 0x000000FF);
    EXPECT_TRUE(sysctl.idleRequested());
    // Enable and connect are in the low byte of PLLCON, which this mask leaves out, so the status
    // stays 0.
    put(PLLCON, 0x0300, 0x0000FF00);
    EXPECT_EQ(get(PLLSTAT), 0u);
}

TEST_F(SystemControlTest, OtherOffsetsAnswerNothing)
{
    // These are gaps between registers, such as 0x1A4 between 0x1A0 and 0x1A8, the word after the
    // last register at 0x1B0, and 0x002, which is not on a word boundary.
    for (std::uint32_t offset :
         {0x008u, 0x044u, 0x090u, 0x0A0u, 0x0C8u, 0x110u, 0x140u, 0x1A4u, 0x1B0u, 0x002u, 0x3FFCu}) {
        std::uint32_t value = 0;
        EXPECT_FALSE(sysctl.read(offset, value)) << std::hex << offset;
        EXPECT_FALSE(sysctl.write(offset, WORD, WORD)) << std::hex << offset;
    }
}

TEST_F(SystemControlTest, SaveAndLoadBringBackEveryRegister)
{
    put(PLLCON, 3);
    put(PLLCFG, 0x25);
    put(MEMMAP, 1);
    put(PCON, 1);
    put(VPBDIV, 2);
    const std::vector<std::uint8_t> saved = sysctl.save();

    SystemControl other;
    ASSERT_TRUE(other.load(saved));
    // Comparing the saved bytes covers the registers that are not read one by one below, such as
    // MEMMAP.
    EXPECT_EQ(other.save(), saved);
    EXPECT_TRUE(other.idleRequested());
    std::uint32_t value = 0;
    ASSERT_TRUE(other.read(PLLSTAT, value));
    // PLLSTAT follows from the restored PLLCON 3 and PLLCFG 0x25.
    EXPECT_EQ(value, 0x07000025u);
    ASSERT_TRUE(other.read(VPBDIV, value));
    EXPECT_EQ(value, 2u);
}

TEST_F(SystemControlTest, LoadRefusesBytesSaveDidNotGiveAndChangesNothing)
{
    // A value other than the power-on one lets the test notice a refused load that resets the
    // device.
    put(MAMCR, 2);
    const std::vector<std::uint8_t> before = sysctl.save();
    std::vector<std::uint8_t> truncated = before;
    truncated.resize(truncated.size() - 1);
    std::vector<std::uint8_t> longer = before;
    longer.push_back(0);
    std::vector<std::uint8_t> wrongTag = before;
    wrongTag[2] = 0;
    for (const std::vector<std::uint8_t> &garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(before.size(), 0x5A), truncated, longer, wrongTag}) {
        EXPECT_FALSE(sysctl.load(garbage));
        // Checked after each refusal, so a load that stores some fields before it finds the error
        // fails here.
        EXPECT_EQ(sysctl.save(), before);
    }
}

TEST_F(SystemControlTest, ResetGivesThePowerOnValues)
{
    put(PCONP, 0);
    put(PCON, 1);
    put(PLLCON, 1);
    sysctl.reset();
    EXPECT_EQ(get(PCONP), 0x03BEu);
    EXPECT_FALSE(sysctl.idleRequested());
    EXPECT_EQ(get(PLLSTAT), 0u);
    // The comparison with a new device covers all that save stores, beyond the registers read
    // above.
    EXPECT_EQ(sysctl.save(), SystemControl().save());
}

} // namespace
