// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Timer.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

using namespace nBoardSim;

namespace {

// The board's contract.
constexpr std::uint32_t IR = 0x00;
constexpr std::uint32_t TCR = 0x04;
constexpr std::uint32_t TC = 0x08;
constexpr std::uint32_t PR = 0x0C;
constexpr std::uint32_t PC = 0x10;
constexpr std::uint32_t MCR = 0x14;
// Indexed by match register number, the same number that selects the flag in IR and the three bits
// in MCR.
constexpr std::uint32_t MR[4] = {0x18, 0x1C, 0x20, 0x24};
constexpr std::uint32_t WORD = 0xFFFFFFFF;
constexpr std::uint32_t ENABLE = 1;
constexpr std::uint32_t HOLD = 2;
// MCR actions of one match register.
constexpr std::uint32_t INT = 1;
constexpr std::uint32_t RST = 2;
constexpr std::uint32_t STOP = 4;
// What ticksToNextEvent gives when no event can come, and also the largest number of ticks that
// advance can be given.
constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// Each match register has three bits in MCR, so mcr(1, INT | STOP) is 5 << 3, or 0x28. Results for
// different registers can be joined with |.
constexpr std::uint32_t mcr(unsigned n, std::uint32_t actions)
{
    return actions << (3 * n);
}

// The timer as the contract says it, one tick at a time.
struct ReferenceTimer
{
    std::uint32_t ir = 0, tcr = 0, tc = 0, pr = 0, pc = 0, mcr = 0;
    std::array<std::uint32_t, 4> mr{};

    // The reverse of the free function mcr, whose name the field hides inside this struct.
    std::uint32_t actions(unsigned n) const { return (mcr >> (3 * n)) & 7; }

    // True when TC counted onto a match register that has an action.
    bool tick()
    {
        // The timer counts when enable is set and the counter reset is clear; ENABLE | HOLD stands
        // still as well.
        if ((tcr & 3) != ENABLE)
            return false;
        // PC runs from 0 to PR, so one TC count takes PR + 1 ticks. A PC already above PR falls
        // through: with PR 2 and PC 7 the next tick sets PC to 0 and counts TC.
        if (pc < pr) { // PC would not exceed PR
            ++pc;
            return false;
        }
        pc = 0;
        // The reset is decided from TC before it counts. TC therefore stays at the match value for
        // a whole count and goes to 0 on the next one: with MR 9 it runs 0 to 9, a period of ten
        // counts.
        bool reset = false;
        for (unsigned n = 0; n < 4; ++n)
            reset = reset || ((actions(n) & RST) && tc == mr[n]);
        // The unsigned addition wraps from 0xFFFFFFFF to 0, as the register does.
        tc = reset ? 0 : tc + 1;
        bool event = false;
        for (unsigned n = 0; n < 4; ++n) {
            // The match is tested on the new value, including a 0 reached by reset or by wrapping,
            // so a match register of 0 can act too.
            if (tc != mr[n])
                continue;
            // A match with RST alone is an event as well, although TC goes to 0 one count later.
            event = event || actions(n) != 0;
            if (actions(n) & INT)
                ir |= 1u << n;
            // The loop goes on after a stop, so other match registers with the same value still
            // set their flags.
            if (actions(n) & STOP)
                tcr &= ~ENABLE;
        }
        return event;
    }

    // Ticks to the next event, or 0 when none comes within `limit`.
    std::uint64_t ticksToEvent(std::uint64_t limit) const
    {
        // The search runs on a copy and leaves this timer as it was. It costs one step for each
        // tick, hence the limit.
        ReferenceTimer copy = *this;
        for (std::uint64_t ticks = 1; ticks <= limit; ++ticks)
            if (copy.tick())
                return ticks;
        return 0;
    }
};

// Also checks that the timer answers the offset; the odd start value shows up if read stores
// nothing.
std::uint32_t get(Timer &timer, std::uint32_t offset)
{
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(timer.read(offset, value)) << std::hex << offset;
    return value;
}

void put(Timer &timer, std::uint32_t offset, std::uint32_t value, std::uint32_t mask = WORD)
{
    EXPECT_TRUE(timer.write(offset, value, mask)) << std::hex << offset;
}

// A timer with the reference's registers (IR 0), written through the bus as firmware would.
void setUp(Timer &timer, const ReferenceTimer &state)
{
    // TCR is written last. With the counter reset set, TC and PC are held at zero and would not
    // take their start values, and with enable set the timer would be running before it is
    // complete. IR is left out because a one written there clears a flag and cannot set it.
    put(timer, PR, state.pr);
    put(timer, PC, state.pc);
    put(timer, TC, state.tc);
    put(timer, MCR, state.mcr);
    for (unsigned n = 0; n < 4; ++n)
        put(timer, MR[n], state.mr[n]);
    put(timer, TCR, state.tcr);
}

// Compares what counting can change. PR, MCR and the match registers are inputs that a tick leaves
// alone.
void expectSame(Timer &timer, const ReferenceTimer &expected)
{
    EXPECT_EQ(get(timer, IR), expected.ir);
    EXPECT_EQ(get(timer, TCR), expected.tcr);
    EXPECT_EQ(get(timer, TC), expected.tc);
    EXPECT_EQ(get(timer, PC), expected.pc);
    EXPECT_EQ(timer.interruptPending(), expected.ir != 0);
}

struct AdvanceCase
{
    std::string name;
    ReferenceTimer start;
    std::uint64_t ticks;
};

// The interrupt flags cannot be given and start at 0, as setUp needs. Match registers left out of
// the braces are 0, which matters when their MCR bits are set.
ReferenceTimer timerOf(std::uint32_t pr, std::uint32_t pc, std::uint32_t tc, std::uint32_t mcrBits,
                       std::array<std::uint32_t, 4> mr, std::uint32_t tcr = ENABLE)
{
    ReferenceTimer timer;
    timer.pr = pr;
    timer.pc = pc;
    timer.tc = tc;
    timer.mcr = mcrBits;
    timer.mr = mr;
    timer.tcr = tcr;
    return timer;
}

// The tick counts are small enough for the reference to walk through. With PR 3, 103 ticks are 25
// counts and 3 left over, so TC ends at 25 and PC at 3. In the case with two resets, TC passes 50
// from 60 up to 100 once, and after that the reset at 50 comes first and gives periods of 51
// counts.
const std::vector<AdvanceCase> ADVANCE_CASES = {
    {"CountsEveryTickWithoutPrescale", timerOf(0, 0, 0, 0, {}), 1000},
    {"PrescaleCountsTcEveryPrPlusOneTicks", timerOf(3, 0, 0, 0, {}), 103},
    {"PcWrittenAbovePrCountsOnTheNextTick", timerOf(2, 7, 0, 0, {}), 10},
    {"ResetOnMatchGivesAPeriodOfMrPlusOneCounts", timerOf(0, 0, 0, mcr(0, INT | RST), {9}), 1000},
    {"ResetWithPrescale", timerOf(2, 1, 0, mcr(0, INT | RST), {4}), 100},
    {"StopOnMatchHoldsTcAtMr", timerOf(1, 0, 0, mcr(1, INT | STOP), {0, 20}), 100},
    {"StopReachedThroughPrescale", timerOf(4, 2, 0, mcr(3, STOP), {0, 0, 0, 3}), 100},
    {"SeveralMatchRegistersInOneCall",
     timerOf(0, 0, 0, mcr(0, INT) | mcr(1, INT) | mcr(2, INT | RST) | mcr(3, INT), {5, 10, 15, 3}), 200},
    {"SeveralMatchRegistersOnOneValue", timerOf(1, 0, 0, mcr(0, INT) | mcr(1, RST) | mcr(2, INT), {5, 5, 2}), 100},
    {"TcWrapsAtTwoToThe32", timerOf(0, 0, 0xFFFFFFF0, mcr(0, INT), {2}), 40},
    {"MatchAtTheTopWithoutResetWrapsToZero", timerOf(0, 0, 0xFFFFFFFA, mcr(0, INT), {0xFFFFFFFF}), 20},
    {"ResetAtTheTop", timerOf(0, 0, 0xFFFFFFFE, mcr(0, INT | RST) | mcr(1, INT), {0xFFFFFFFF, 3}), 50},
    {"MatchBelowTcWaitsForTheWrap", timerOf(0, 0, 100, mcr(0, INT | RST), {50}), 200},
    {"ResetAndStopOnOneMatch", timerOf(0, 0, 0, mcr(0, INT | RST | STOP), {7}), 50},
    {"TcWrittenAtAResetMatchGoesToZeroNext", timerOf(0, 0, 9, mcr(0, RST) | mcr(1, INT), {9, 0}), 30},
    {"ResetToZeroMatchesMrZero", timerOf(0, 0, 0, mcr(0, RST) | mcr(1, INT), {9, 0}), 30},
    {"TheLowerOfTwoResetsWinsAfterTheFirstPass",
     timerOf(1, 0, 60, mcr(0, RST) | mcr(1, RST | INT) | mcr(2, INT), {50, 100, 20}), 1000},
    {"MatchWithoutActionsDoesNothing", timerOf(0, 0, 0, mcr(1, INT), {5, 7}), 20},
    {"LongPrescale", timerOf(1000, 0, 0, mcr(0, INT | RST), {3}), 20000},
    {"DisabledTimerStandsStill", timerOf(0, 0, 5, mcr(0, INT), {6}, 0), 100},
    {"CounterResetHoldsTcAndPcAtZero", timerOf(0, 0, 0, mcr(0, INT), {0}, ENABLE | HOLD), 100},
};

class TimerAdvanceTest : public ::testing::TestWithParam<AdvanceCase>
{
};

TEST_P(TimerAdvanceTest, OneCallGivesWhatEveryTickGives)
{
    const AdvanceCase &c = GetParam();
    ReferenceTimer reference = c.start;
    // The expected state is found by single ticks, while the timer under test covers the same
    // distance in one call.
    for (std::uint64_t i = 0; i < c.ticks; ++i)
        reference.tick();
    Timer timer;
    setUp(timer, c.start);
    timer.advance(c.ticks);
    expectSame(timer, reference);
}

TEST_P(TimerAdvanceTest, UnevenPiecesGiveWhatEveryTickGives)
{
    const AdvanceCase &c = GetParam();
    ReferenceTimer reference = c.start;
    Timer timer;
    setUp(timer, c.start);
    std::uint64_t done = 0;
    // The piece sizes run 1, 4, 13, 6, 2, 7 and so on, and stay between 1 and 17. The cuts
    // therefore fall at many points of a prescale period and around matches, where a remainder
    // lost between two calls would show.
    for (std::uint64_t piece = 1; done < c.ticks; piece = piece * 3 % 17 + 1) {
        // The last piece is cut short so that the total is exactly the number of ticks in the
        // case.
        const std::uint64_t ticks = std::min(piece, c.ticks - done);
        for (std::uint64_t i = 0; i < ticks; ++i)
            reference.tick();
        timer.advance(ticks);
        done += ticks;
        SCOPED_TRACE(done);
        expectSame(timer, reference);
    }
}

TEST_P(TimerAdvanceTest, TicksToNextEventIsWhenTheNextMatchActs)
{
    const AdvanceCase &c = GetParam();
    constexpr std::uint64_t LIMIT = 100000;
    ReferenceTimer reference = c.start;
    Timer timer;
    setUp(timer, c.start);
    // Later steps start from states that earlier events left behind, such as a stopped timer or a
    // TC just past a reset.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const std::uint64_t expected = reference.ticksToEvent(LIMIT);
        const std::uint64_t seen = timer.ticksToNextEvent();
        // A 0 from the reference means no event within LIMIT, which need not be never. With TC at
        // 100 and a match at 50, the event comes after the wrap, 2^32 - 50 counts away, so the
        // test asks for more than LIMIT instead of NEVER.
        if (expected != 0)
            EXPECT_EQ(seen, expected);
        else
            EXPECT_GT(seen, LIMIT);
        // On to the event (when there is one), then a few ticks on: a new starting point.
        const std::uint64_t ticks = (expected != 0 ? expected : 0) + 3;
        for (std::uint64_t i = 0; i < ticks; ++i)
            reference.tick();
        timer.advance(ticks);
    }
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, TimerAdvanceTest, ::testing::ValuesIn(ADVANCE_CASES),
                         [](const ::testing::TestParamInfo<AdvanceCase> &info) { return info.param.name; });

TEST(Timer, BillionsOfTicksWithResetAreComputedNotCounted)
{
    Timer timer;
    setUp(timer, timerOf(0, 0, 0, mcr(0, INT | RST), {99}));
    // The period is 100 counts, so 10000000007 ticks end 7 counts into a period.
    timer.advance(10000000007ull);
    EXPECT_EQ(get(timer, TC), 7u);
    EXPECT_EQ(get(timer, IR), 1u);
}

TEST(Timer, BillionsOfTicksWrapTcRoundManyTimes)
{
    Timer timer;
    setUp(timer, timerOf(0, 0, 0, mcr(0, INT), {5}));
    // Three full turns of TC bring it back to 0 and ten more counts to 10; the match at 5 is
    // passed on the way.
    timer.advance(3 * (1ull << 32) + 10);
    EXPECT_EQ(get(timer, TC), 10u);
    EXPECT_EQ(get(timer, IR), 1u);
    // The largest advance there is.
    timer.advance(NEVER);
    EXPECT_EQ(get(timer, TC), 9u); // 2^64 - 1 counts: TC goes back one
}

TEST(Timer, AnHourOfSecondsCountsThroughThePrescaler)
{
    Timer timer;
    // One count a second at 18 MHz, a period of a minute.
    setUp(timer, timerOf(17999999, 0, 0, mcr(0, INT | RST), {59}));
    // The product, 64800000000, needs 64 bits, hence the suffix. It makes 3600 counts, which are
    // 60 whole periods of 60, so TC is back at 0 and the five extra ticks remain in PC.
    timer.advance(3600ull * 18000000 + 5);
    EXPECT_EQ(get(timer, TC), 0u);
    EXPECT_EQ(get(timer, PC), 5u);
    EXPECT_EQ(get(timer, IR), 1u);
}

TEST(Timer, TicksToNextEventCountsPrescaleAndCounts)
{
    Timer timer;
    setUp(timer, timerOf(3, 1, 0, mcr(0, INT), {10}));
    EXPECT_EQ(timer.ticksToNextEvent(), 3u + 9 * 4); // PC 1 -> 3, then a count; nine counts of 4 ticks
}

TEST(Timer, TicksToNextEventIsNeverWhenNothingCanHappen)
{
    Timer stopped;
    setUp(stopped, timerOf(0, 0, 0, mcr(0, INT), {10}, 0));
    EXPECT_EQ(stopped.ticksToNextEvent(), NEVER);
    Timer held;
    setUp(held, timerOf(0, 0, 0, mcr(0, INT), {10}, ENABLE | HOLD));
    EXPECT_EQ(held.ticksToNextEvent(), NEVER);
    // This timer does run and passes 10 and 20, but a match without actions is no event.
    Timer noActions;
    setUp(noActions, timerOf(0, 0, 0, 0, {10, 20}));
    EXPECT_EQ(noActions.ticksToNextEvent(), NEVER);
}

TEST(Timer, TicksToNextEventAtTheLongestDistances)
{
    // PR at its top: 2^32 ticks a count, and the match 2^32 counts away.
    Timer timer;
    // The match at 0 needs a whole turn of TC: 2^32 counts of 2^32 ticks, or 2^64. PC already
    // stands at 2, which saves two ticks.
    setUp(timer, timerOf(WORD, 2, 0, mcr(0, INT), {0}));
    EXPECT_EQ(timer.ticksToNextEvent(), NEVER - 1); // 2^64 - 2
    put(timer, PC, 0);
    EXPECT_EQ(timer.ticksToNextEvent(), NEVER) << "2^64 does not fit";
    // 2^64 - 2 ticks make 2^32 - 1 whole counts and leave 2^32 - 2 ticks in PC. Two ticks are then
    // missing: one brings PC to PR, the other wraps TC to the match at 0.
    timer.advance(NEVER - 1);
    EXPECT_EQ(get(timer, TC), 0xFFFFFFFFu);
    EXPECT_EQ(get(timer, PC), 0xFFFFFFFEu);
    EXPECT_EQ(get(timer, IR), 0u);
    EXPECT_EQ(timer.ticksToNextEvent(), 2u);
}

TEST(Timer, MatchOnlyWhenTcCountsOntoIt)
{
    Timer timer;
    setUp(timer, timerOf(0, 0, 0, mcr(0, INT | STOP), {5}, 0));
    // The timer is off and TC is put straight on the match value, so neither the flag nor the stop
    // may act, now or when TC leaves 5.
    put(timer, TC, 5);
    EXPECT_EQ(get(timer, IR), 0u) << "a write is no match";
    put(timer, TCR, ENABLE);
    timer.advance(1);
    EXPECT_EQ(get(timer, TC), 6u);
    EXPECT_EQ(get(timer, TCR), ENABLE);
}

TEST(Timer, IrWriteOfOneClearsThatFlagOnly)
{
    Timer timer;
    // Three ticks reach 1, 2 and 3, which sets flags 0, 1 and 3, or 0xB. Match register 2 has no
    // actions, so bit 2 stays clear.
    setUp(timer, timerOf(0, 0, 0, mcr(0, INT) | mcr(1, INT) | mcr(3, INT), {1, 2, 0, 3}));
    timer.advance(3);
    ASSERT_EQ(get(timer, IR), 0xBu);
    EXPECT_TRUE(timer.interruptPending());
    put(timer, IR, 0);
    EXPECT_EQ(get(timer, IR), 0xBu) << "zeros change nothing";
    put(timer, IR, 0x2);
    EXPECT_EQ(get(timer, IR), 0x9u);
    // Ones outside the mask do not count as written and so clear no flag.
    put(timer, IR, 0xFF, 0x0000FF00);
    EXPECT_EQ(get(timer, IR), 0x9u) << "a byte write to the wrong byte clears nothing";
    put(timer, IR, 0xF, 0x000000FF);
    EXPECT_EQ(get(timer, IR), 0u);
    EXPECT_FALSE(timer.interruptPending());
}

TEST(Timer, CounterResetHoldsTcAndPcAtZeroUntilCleared)
{
    Timer timer;
    setUp(timer, timerOf(3, 2, 40, 0, {}, 0));
    // TC 40 and PC 2 are gone as soon as the bit is written; no tick is needed.
    put(timer, TCR, ENABLE | HOLD);
    EXPECT_EQ(get(timer, TC), 0u);
    EXPECT_EQ(get(timer, PC), 0u);
    // Values written during the hold leave no trace: both counters read zero afterwards.
    put(timer, TC, 5);
    put(timer, PC, 1);
    timer.advance(100);
    EXPECT_EQ(get(timer, TC), 0u);
    EXPECT_EQ(get(timer, PC), 0u);
    put(timer, TCR, ENABLE);
    // With PR 3 a count takes 4 ticks, so nine ticks give two counts and one tick in PC. The hold
    // has not touched PR.
    timer.advance(9);
    EXPECT_EQ(get(timer, TC), 2u);
    EXPECT_EQ(get(timer, PC), 1u);
    EXPECT_EQ(get(timer, PR), 3u);
}

TEST(Timer, RegistersReadBackAsWritten)
{
    Timer timer;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {
        {TC, 0x12345678}, {PR, 0x9ABCDEF0}, {PC, 0x0F0F0F0F}, {MR[0], 1},
        {MR[1], 0x80000000}, {MR[2], WORD}, {MR[3], 42}};
    // The timer has not been enabled, so TC and PC keep what is written.
    for (const auto &[offset, value] : registers)
        put(timer, offset, value);
    for (const auto &[offset, value] : registers)
        EXPECT_EQ(get(timer, offset), value) << std::hex << offset;
    put(timer, MCR, WORD);
    EXPECT_EQ(get(timer, MCR), 0xFFFu) << "3 bits for each of four match registers";
    put(timer, TCR, WORD & ~HOLD);
    EXPECT_EQ(get(timer, TCR), ENABLE);
}

TEST(Timer, NarrowWritesChangeOnlyTheirBytes)
{
    Timer timer;
    put(timer, MR[1], 0x11223344);
    // The byte is taken from the same position in the value: CC replaces 33, and the other three
    // bytes stay.
    put(timer, MR[1], 0xAABBCCDD, 0x0000FF00);
    EXPECT_EQ(get(timer, MR[1]), 0x1122CC44u);
    put(timer, PR, 0x11223344);
    put(timer, PR, 0xAABBCCDD, 0xFFFF0000);
    EXPECT_EQ(get(timer, PR), 0xAABB3344u);
    // The byte boundary cuts through the bits of match register 2. The write sets its STOP bit,
    // bit 8, and the three bits of match register 3.
    put(timer, MCR, 0x00000FFF, 0x0000FF00);
    EXPECT_EQ(get(timer, MCR), 0xF00u);
    put(timer, TCR, ENABLE, 0x0000FF00);
    EXPECT_EQ(get(timer, TCR), 0u) << "the byte that holds TCR was not written";
}

TEST(Timer, OtherOffsetsAnswerNothing)
{
    Timer timer;
    // 0x28 is the word after the last match register, and 0x02 and 0x19 are not on word
    // boundaries.
    for (std::uint32_t offset : {0x28u, 0x2Cu, 0x3Cu, 0x70u, 0x02u, 0x19u, 0x1000u}) {
        std::uint32_t value = 0;
        EXPECT_FALSE(timer.read(offset, value)) << std::hex << offset;
        EXPECT_FALSE(timer.write(offset, WORD, WORD)) << std::hex << offset;
    }
}

TEST(Timer, SaveAndLoadBringBackTheCountMidway)
{
    Timer timer;
    setUp(timer, timerOf(4, 0, 0, mcr(0, INT | RST) | mcr(2, INT), {30, 0, 12, 77}));
    // A count takes 5 ticks, so 1234 ticks are 246 counts with PC at 4. The period is 31 counts,
    // which puts TC at 29: the very next tick counts onto the match at 30.
    timer.advance(1234);
    const std::vector<std::uint8_t> saved = timer.save();

    Timer other;
    ASSERT_TRUE(other.load(saved));
    EXPECT_EQ(other.save(), saved);
    // Both timers go on for the same time, so anything that load failed to restore would make them
    // drift apart.
    timer.advance(999);
    other.advance(999);
    for (std::uint32_t offset : {IR, TCR, TC, PR, PC, MCR, MR[0], MR[1], MR[2], MR[3]})
        EXPECT_EQ(get(other, offset), get(timer, offset)) << std::hex << offset;
}

TEST(Timer, LoadRefusesBytesSaveDidNotGiveAndChangesNothing)
{
    Timer timer;
    setUp(timer, timerOf(4, 1, 2, mcr(0, INT), {3}));
    const std::vector<std::uint8_t> before = timer.save();
    std::vector<std::uint8_t> truncated = before;
    truncated.resize(truncated.size() - 1);
    std::vector<std::uint8_t> longer = before;
    longer.push_back(0);
    std::vector<std::uint8_t> wrongTag = before;
    wrongTag[1] ^= 0x20;
    std::vector<std::uint8_t> irOutOfRange = before;
    // IR has four flags, so bit 4 can never be set in a real state. The fields start after a tag
    // of four bytes.
    irOutOfRange[4] = 0x10; // IR, the first field
    std::vector<std::uint8_t> heldButCounting = before;
    // Each field is valid by itself here; it is the combination that load has to refuse, because a
    // held counter stands at zero.
    heldButCounting[8] = ENABLE | HOLD; // TCR: the counter reset set with TC at 2
    for (const std::vector<std::uint8_t> &garbage :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(before.size(), 0), truncated, longer, wrongTag,
          irOutOfRange, heldButCounting}) {
        EXPECT_FALSE(timer.load(garbage));
        EXPECT_EQ(timer.save(), before);
    }
}

TEST(Timer, ResetGivesThePowerOnState)
{
    Timer timer;
    setUp(timer, timerOf(4, 1, 2, mcr(0, INT), {3}));
    // The match at 3 comes on the fourth tick, so reset has an interrupt flag to clear as well as
    // the registers.
    timer.advance(100);
    timer.reset();
    for (std::uint32_t offset : {IR, TCR, TC, PR, PC, MCR, MR[0], MR[1], MR[2], MR[3]})
        EXPECT_EQ(get(timer, offset), 0u) << std::hex << offset;
    EXPECT_EQ(timer.save(), Timer().save());
}

} // namespace
