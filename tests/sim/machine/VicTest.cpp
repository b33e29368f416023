// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Vic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nBoardSim;

namespace {

// The board's contract.
constexpr std::uint32_t IRQ_STATUS = 0x000;
constexpr std::uint32_t FIQ_STATUS = 0x004;
constexpr std::uint32_t RAW_INTR = 0x008;
constexpr std::uint32_t INT_SELECT = 0x00C;
constexpr std::uint32_t INT_ENABLE = 0x010;
constexpr std::uint32_t INT_EN_CLR = 0x014;
constexpr std::uint32_t SOFT_INT = 0x018;
constexpr std::uint32_t SOFT_INT_CLEAR = 0x01C;
constexpr std::uint32_t SW_PRIORITY_MASK = 0x024;
constexpr std::uint32_t ADDRESS = 0xF00;
constexpr std::uint32_t WORD = 0xFFFFFFFF;

// One word for each channel: channel 6 is at 0x118 and channel 31 at 0x17C.
constexpr std::uint32_t vectAddr(unsigned channel)
{
    return 0x100 + 4 * channel;
}
// Laid out like the vectors, so channel 31 is at 0x27C. A lower value is a higher priority.
constexpr std::uint32_t vectPriority(unsigned channel)
{
    return 0x200 + 4 * channel;
}

class VicTest : public ::testing::Test
{
protected:
    std::uint32_t get(std::uint32_t offset)
    {
        // If read stores nothing, this value reaches the caller's comparison and fails it.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_TRUE(vic.read(offset, value)) << std::hex << offset;
        return value;
    }
    void put(std::uint32_t offset, std::uint32_t value, std::uint32_t mask = WORD)
    {
        EXPECT_TRUE(vic.write(offset, value, mask)) << std::hex << offset;
    }
    // Channel `channel` enabled as an IRQ with its vector 0x1000 + channel and priority `priority`.
    void route(unsigned channel, std::uint32_t priority)
    {
        // The vector and the priority are set before the enable, so a line that is already high
        // cannot request with old values. The distinct vector lets a test tell from Address which
        // channel was picked.
        put(vectAddr(channel), 0x1000 + channel);
        put(vectPriority(channel), priority);
        // Writing one bit is enough, as INT_ENABLE adds channels and leaves those already enabled
        // alone.
        put(INT_ENABLE, 1u << channel);
    }

    Vic vic;
};

TEST_F(VicTest, PowerOnHasNothingEnabledPriorityFifteenAndEveryLevelAllowed)
{
    EXPECT_EQ(get(INT_ENABLE), 0u);
    EXPECT_EQ(get(INT_SELECT), 0u);
    EXPECT_EQ(get(SW_PRIORITY_MASK), 0xFFFFu);
    for (unsigned channel = 0; channel < Vic::CHANNEL_COUNT; ++channel) {
        EXPECT_EQ(get(vectPriority(channel)), 15u);
        EXPECT_EQ(get(vectAddr(channel)), 0u);
    }
    EXPECT_EQ(get(ADDRESS), 0u);
    EXPECT_FALSE(vic.irq());
    EXPECT_FALSE(vic.fiq());
}

TEST_F(VicTest, RawIntrIsTheLinesOrTheSoftInterrupts)
{
    vic.setLine(4, true);
    vic.setLine(6, true);
    put(SOFT_INT, 0x80000001);
    EXPECT_EQ(get(RAW_INTR), 0x80000051u);
    EXPECT_EQ(get(SOFT_INT), 0x80000001u);
    vic.setLine(6, false);
    put(SOFT_INT_CLEAR, 0x00000001);
    EXPECT_EQ(get(RAW_INTR), 0x80000010u);
    EXPECT_EQ(get(SOFT_INT), 0x80000000u);
    EXPECT_EQ(get(SOFT_INT_CLEAR), 0u);
    // The first number past the last channel is ignored and must not disturb the others.
    vic.setLine(Vic::CHANNEL_COUNT, true);
    EXPECT_EQ(get(RAW_INTR), 0x80000010u) << "no such channel";
}

TEST_F(VicTest, EnableAndEnClrChangeOnlyTheChannelsWrittenAsOne)
{
    put(INT_ENABLE, 0x000000F0);
    // The second write adds to the first: 0xF0 and 0x03 give 0xF3. Clearing 0x11 then leaves 0xE2.
    put(INT_ENABLE, 0x00000003);
    EXPECT_EQ(get(INT_ENABLE), 0x000000F3u);
    put(INT_EN_CLR, 0x00000011);
    EXPECT_EQ(get(INT_ENABLE), 0x000000E2u);
    EXPECT_EQ(get(INT_EN_CLR), 0u);
    put(INT_ENABLE, WORD, 0xFF000000);
    EXPECT_EQ(get(INT_ENABLE), 0xFF0000E2u) << "a byte write enables only its byte";
    put(INT_EN_CLR, WORD, 0x0000FFFF);
    EXPECT_EQ(get(INT_ENABLE), 0xFF000000u);
}

// Channels 1, 2, 3 requesting (line, soft, line), enabled 2 and 3 and 9; select as given.
struct StatusCase
{
    std::string name;
    // Enabled requests are channels 2 and 3, or 0x0C: channel 1 requests but is not enabled, and
    // channel 9 is enabled but silent. Each bit set here moves its channel from the IRQ status to
    // the FIQ status.
    std::uint32_t select;
    std::uint32_t irqStatus;
    std::uint32_t fiqStatus;
    bool irq;
    bool fiq;
};

TEST_F(VicTest, IntSelectSplitsEnabledRequestsIntoIrqAndFiq)
{
    const std::vector<StatusCase> cases = {
        {"AllIrq", 0, 0x0C, 0, true, false},
        {"OneFiq", 0x08, 0x04, 0x08, true, true},
        {"AllFiq", WORD, 0, 0x0C, false, true},
        {"DisabledChannelSelectedChangesNothing", 0x02, 0x0C, 0, true, false},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        vic.reset();
        vic.setLine(1, true);
        vic.setLine(3, true);
        put(SOFT_INT, 0x04);
        put(INT_ENABLE, 0x20C);
        put(INT_SELECT, c.select);
        EXPECT_EQ(get(INT_SELECT), c.select);
        EXPECT_EQ(get(IRQ_STATUS), c.irqStatus);
        EXPECT_EQ(get(FIQ_STATUS), c.fiqStatus);
        EXPECT_EQ(vic.irq(), c.irq);
        EXPECT_EQ(vic.fiq(), c.fiq);
        // Reset does not lower the lines, so each case has to put back the ones it raised.
        vic.setLine(1, false);
        vic.setLine(3, false);
    }
}

// Channels requesting with their priorities; Address hands out the first, by priority then channel.
struct PickCase
{
    std::string name;
    std::vector<std::pair<unsigned, std::uint32_t>> requests; // channel, priority
    // The vector of the channel that should win, 0x1000 plus its number: channel 30 gives 0x101E.
    std::uint32_t address;
};

TEST_F(VicTest, AddressHandsOutTheHighestPriorityThenTheLowestChannel)
{
    const std::vector<PickCase> cases = {
        {"One", {{6, 15}}, 0x1006},
        {"LowerValueWins", {{4, 9}, {6, 3}, {5, 7}}, 0x1006},
        {"EqualPrioritiesLowestChannel", {{31, 2}, {5, 2}, {4, 8}}, 0x1005},
        {"PriorityZeroIsHighest", {{0, 1}, {30, 0}}, 0x101E},
    };
    for (const PickCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the service that the case before started by reading Address; otherwise its priority
        // could hold back the requests of this one.
        vic.reset();
        for (const auto &[channel, priority] : c.requests) {
            route(channel, priority);
            vic.setLine(channel, true);
        }
        EXPECT_TRUE(vic.irq());
        EXPECT_EQ(get(ADDRESS), c.address);
        for (const auto &request : c.requests)
            vic.setLine(request.first, false);
    }
}

TEST_F(VicTest, InServiceHoldsBackEqualAndLowerPrioritiesUntilAddressIsWritten)
{
    // Channels 4 and 5 share priority 5, to show that an equal priority does not interrupt, and
    // channel 6 is below both.
    route(4, 5);
    route(5, 5);
    route(6, 9);
    vic.setLine(4, true);
    // Reading Address is more than a read: it puts channel 4 in service, and from then on a
    // request needs a priority above 5 to get through.
    EXPECT_EQ(get(ADDRESS), 0x1004u);
    EXPECT_FALSE(vic.irq()) << "the line is still high, but it is in service";
    vic.setLine(4, false);
    EXPECT_FALSE(vic.irq());
    vic.setLine(5, true);
    vic.setLine(6, true);
    EXPECT_FALSE(vic.irq()) << "equal and lower priorities wait";
    EXPECT_EQ(get(IRQ_STATUS), 0x60u) << "IRQStatus still shows them";
    // The write ends the service. Channel 5 at priority 5 then goes ahead of channel 6 at 9.
    put(ADDRESS, 0);
    EXPECT_TRUE(vic.irq());
    EXPECT_EQ(get(ADDRESS), 0x1005u);
}

TEST_F(VicTest, AHigherPriorityNestsAndWritesUnwindInOrder)
{
    route(6, 9); // the UART
    route(4, 2); // timer 0
    route(5, 0); // timer 1
    vic.setLine(6, true);
    EXPECT_EQ(get(ADDRESS), 0x1006u);
    // Priority 2 is above the 9 in service, so the request gets through and the read below starts
    // a second service on top of the first.
    vic.setLine(4, true);
    EXPECT_TRUE(vic.irq());
    EXPECT_EQ(get(ADDRESS), 0x1004u);
    vic.setLine(5, true);
    EXPECT_EQ(get(ADDRESS), 0x1005u);
    EXPECT_FALSE(vic.irq()) << "nothing is above priority 0";
    vic.setLine(5, false);
    put(ADDRESS, 0); // ends timer 1's service: timer 0's (priority 2) again
    EXPECT_FALSE(vic.irq()) << "timer 0's line is in service";
    vic.setLine(4, false);
    put(ADDRESS, 0); // ends timer 0's: the UART's (priority 9)
    EXPECT_FALSE(vic.irq());
    put(ADDRESS, 0); // ends the UART's
    EXPECT_TRUE(vic.irq());
    put(ADDRESS, 0); // nothing in service: no harm
    EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, ServicesNestSixteenDeepAtMost)
{
    for (unsigned channel = 0; channel < 16; ++channel) {
        // Priorities run from 15 for channel 0 up to 0 for channel 15, so each new channel may
        // interrupt the one before. As a service must be strictly higher than the one it
        // interrupts, sixteen levels allow sixteen services and no more.
        route(channel, 15 - channel);
        vic.setLine(channel, true);
        ASSERT_TRUE(vic.irq()) << channel;
        EXPECT_EQ(get(ADDRESS), 0x1000 + channel);
    }
    EXPECT_FALSE(vic.irq());
    Vic other;
    // The deepest nesting is still a valid state to load; a count of 17 is refused in the load
    // test below.
    ASSERT_TRUE(other.load(vic.save()));
    EXPECT_FALSE(other.irq());
    // The test comes before the decrement, so the body sees 15 down to 0 and the unsigned counter
    // does not wrap inside it. The services end in the reverse of the order in which they started.
    for (unsigned channel = 16; channel-- > 0;) {
        vic.setLine(channel, false);
        put(ADDRESS, 0);
        // The lines still high are all at or below the priority of the service now on.
        EXPECT_FALSE(vic.irq()) << channel;
    }
    // With all sixteen services ended, even priority 15 gets through again.
    vic.setLine(0, true);
    EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, AddressReadWithNothingPendingGivesTheLastValueRead)
{
    EXPECT_EQ(get(ADDRESS), 0u);
    route(6, 4);
    vic.setLine(6, true);
    EXPECT_EQ(get(ADDRESS), 0x1006u);
    // The line drops while channel 6 is in service, so nothing is pending, and the next read
    // repeats the last vector.
    vic.setLine(6, false);
    EXPECT_EQ(get(ADDRESS), 0x1006u);
    put(ADDRESS, 0);
    EXPECT_EQ(get(ADDRESS), 0x1006u);
    put(ADDRESS, 0);
    EXPECT_FALSE(vic.irq()) << "a read with nothing pending starts no service";
}

TEST_F(VicTest, SwPriorityMaskKeepsDisallowedLevelsFromTheCore)
{
    route(4, 3);
    route(6, 7);
    vic.setLine(4, true);
    vic.setLine(6, true);
    // One bit for each priority level: clearing bit 3 shuts out channel 4 and leaves channel 6 at
    // level 7.
    put(SW_PRIORITY_MASK, 0xFFFF & ~(1u << 3));
    EXPECT_EQ(get(SW_PRIORITY_MASK), 0xFF7u + 0xF000u);
    EXPECT_EQ(get(ADDRESS), 0x1006u) << "level 3 not allowed: channel 6 at level 7";
    put(ADDRESS, 0);
    // Both lines are still high but no level is allowed. Opening the mask below brings the request
    // back, so masking does not lose it.
    put(SW_PRIORITY_MASK, 0);
    EXPECT_FALSE(vic.irq());
    put(SW_PRIORITY_MASK, WORD);
    EXPECT_EQ(get(SW_PRIORITY_MASK), 0xFFFFu) << "sixteen levels";
    EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, FiqIgnoresPrioritiesAndServices)
{
    route(4, 0);
    route(5, 15);
    put(INT_SELECT, 1u << 5);
    vic.setLine(4, true);
    vic.setLine(5, true);
    // Puts priority 0 in service, which no IRQ can interrupt, and the empty mask below blocks all
    // levels as well. Channel 5 still reaches the core as FIQ, even with the lowest priority.
    EXPECT_EQ(get(ADDRESS), 0x1004u);
    put(SW_PRIORITY_MASK, 0);
    EXPECT_FALSE(vic.irq());
    EXPECT_TRUE(vic.fiq());
    put(INT_EN_CLR, 1u << 5);
    EXPECT_FALSE(vic.fiq());
}

TEST_F(VicTest, VectorRegistersReadBackAndPrioritiesKeepFourBits)
{
    for (unsigned channel = 0; channel < Vic::CHANNEL_COUNT; ++channel) {
        put(vectAddr(channel), 0x40000000 + 0x100 * channel);
        // The upper bits are all ones and must be dropped: channel 17 writes 0xFFFFFFF1 and reads
        // back 1.
        put(vectPriority(channel), 0xFFFFFFF0 | (channel % 16));
    }
    for (unsigned channel = 0; channel < Vic::CHANNEL_COUNT; ++channel) {
        EXPECT_EQ(get(vectAddr(channel)), 0x40000000 + 0x100 * channel);
        EXPECT_EQ(get(vectPriority(channel)), channel % 16);
    }
}

TEST_F(VicTest, NarrowWritesChangeOnlyTheirBytes)
{
    put(vectAddr(3), 0x11223344);
    put(vectAddr(3), 0xAABBCCDD, 0x00FF0000);
    EXPECT_EQ(get(vectAddr(3)), 0x11BB3344u);
    // The priority is in the low byte, which the mask leaves out, so the power-on value 15 stays.
    put(vectPriority(3), 0x00000500, 0x0000FF00);
    EXPECT_EQ(get(vectPriority(3)), 15u);
    put(INT_SELECT, WORD, 0x0000FFFF);
    EXPECT_EQ(get(INT_SELECT), 0x0000FFFFu);
    put(SOFT_INT, WORD, 0x000000FF);
    EXPECT_EQ(get(SOFT_INT), 0x000000FFu);
    // For a register that clears, too, the mask limits the ones that count: 0xFF loses its low
    // four bits and 0xF0 remains.
    put(SOFT_INT_CLEAR, WORD, 0x0000000F);
    EXPECT_EQ(get(SOFT_INT), 0x000000F0u);
}

TEST_F(VicTest, StatusRegistersIgnoreWrites)
{
    for (std::uint32_t offset : {IRQ_STATUS, FIQ_STATUS, RAW_INTR})
        put(offset, WORD);
    EXPECT_EQ(get(RAW_INTR), 0u);
    EXPECT_EQ(get(INT_ENABLE), 0u);
}

TEST_F(VicTest, OtherOffsetsAnswerNothing)
{
    // 0x180 and 0x280 are the first words after the vectors and the priorities, and 0x102 is not
    // on a word boundary.
    for (std::uint32_t offset :
         {0x020u, 0x028u, 0x030u, 0x0FCu, 0x180u, 0x1FCu, 0x280u, 0x102u, 0xEFCu, 0xF04u, 0xFFCu}) {
        std::uint32_t value = 0;
        EXPECT_FALSE(vic.read(offset, value)) << std::hex << offset;
        EXPECT_FALSE(vic.write(offset, WORD, WORD)) << std::hex << offset;
    }
}

TEST_F(VicTest, SaveAndLoadBringBackTheServicesAndTheLines)
{
    route(6, 9);
    route(4, 2);
    // Channel 7 requests as FIQ by a soft interrupt, next to the two nested IRQ services, so the
    // save holds both kinds at once.
    put(INT_SELECT, 1u << 7);
    put(INT_ENABLE, 1u << 7);
    put(SOFT_INT, 1u << 7);
    put(SW_PRIORITY_MASK, 0x7FFF);
    vic.setLine(6, true);
    EXPECT_EQ(get(ADDRESS), 0x1006u);
    vic.setLine(4, true);
    EXPECT_EQ(get(ADDRESS), 0x1004u);
    vic.setLine(4, false);
    const std::vector<std::uint8_t> saved = vic.save();

    Vic other;
    ASSERT_TRUE(other.load(saved));
    EXPECT_EQ(other.save(), saved);
    EXPECT_FALSE(other.irq());
    EXPECT_TRUE(other.fiq());
    std::uint32_t value = 0;
    ASSERT_TRUE(other.read(RAW_INTR, value));
    // Bit 6 is the restored line and bit 7 the restored soft interrupt.
    EXPECT_EQ(value, 0xC0u);
    ASSERT_TRUE(other.write(ADDRESS, 0, WORD));
    EXPECT_FALSE(other.irq()) << "the UART's service is still on";
    ASSERT_TRUE(other.write(ADDRESS, 0, WORD));
    EXPECT_TRUE(other.irq());
}

TEST_F(VicTest, LoadRefusesBytesSaveDidNotGiveAndChangesNothing)
{
    // Reading Address below starts a service at priority 9, so the saved state has a service in
    // progress when its last bytes are altered.
    route(6, 9);
    vic.setLine(6, true);
    get(ADDRESS);
    const std::vector<std::uint8_t> before = vic.save();
    std::vector<std::uint8_t> truncated = before;
    truncated.resize(truncated.size() - 1);
    std::vector<std::uint8_t> longer = before;
    longer.push_back(0);
    std::vector<std::uint8_t> wrongTag = before;
    wrongTag[0] = 'X';
    std::vector<std::uint8_t> badPriority = before;
    // Priorities have four bits, so 16 is the first value out of range.
    badPriority.back() = 16; // the priority in service
    std::vector<std::uint8_t> tooDeep = before;
    tooDeep[tooDeep.size() - 2] = 17; // services in progress
    std::vector<std::uint8_t> maskTooWide = before;
    // The index skips the four-byte tag and four 32-bit fields and then picks the third byte of
    // the mask, stored low byte first. The mask has sixteen bits, so bit 16 cannot be set.
    maskTooWide[4 + 4 * 4 + 2] = 1; // SWPriorityMask bit 16
    for (const std::vector<std::uint8_t> &garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(before.size(), 0), truncated, longer, wrongTag,
          badPriority, tooDeep, maskTooWide}) {
        EXPECT_FALSE(vic.load(garbage));
        EXPECT_EQ(vic.save(), before);
    }
}

TEST_F(VicTest, ResetGivesThePowerOnStateButKeepsTheLines)
{
    route(6, 9);
    put(SOFT_INT, 0x3);
    put(SW_PRIORITY_MASK, 0);
    vic.setLine(6, true);
    vic.setLine(4, true);
    // The mask is opened again so that the read of Address can start a service for channel 6;
    // reset then has one to drop.
    put(SW_PRIORITY_MASK, WORD);
    get(ADDRESS);
    vic.reset();
    EXPECT_EQ(get(RAW_INTR), 0x50u) << "the peripherals still hold their lines";
    EXPECT_EQ(get(INT_ENABLE), 0u);
    EXPECT_EQ(get(SOFT_INT), 0u);
    EXPECT_EQ(get(vectPriority(6)), 15u);
    EXPECT_EQ(get(vectAddr(6)), 0u);
    EXPECT_EQ(get(SW_PRIORITY_MASK), 0xFFFFu);
    // Channel 6 now has priority 15, so a service left at 9 would hold it back and the check below
    // would fail.
    put(INT_ENABLE, 1u << 6);
    EXPECT_TRUE(vic.irq()) << "no service left over";
    // Reset cleared the vector too, so the pick gives 0 and not the 0x1006 read earlier.
    EXPECT_EQ(get(ADDRESS), 0u);
}

} // namespace
