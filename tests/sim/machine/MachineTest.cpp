// SPDX-License-Identifier: GPL-3.0-or-later
// The machine running small firmware images built for the board: ports, both timers'
// interrupts, the UART both ways, an unknown register, aborts, Thumb code, and checkpoints.

#include "MachineFixture.h"

#include <thread>

using namespace nBoardSim;

using namespace nBoardSim::machinetest;

namespace {

TEST_F(MachineTest, PortsTakeEveryPostedLevelAndDriveThePins)
{
    boot("ports");
    machine->runUntil(MS / 2);
    EXPECT_EQ(machine->pins()[2], 0xFFFFFF00u);
    EXPECT_EQ(machine->pins()[3], 0xFFFFFFFFu);
    // Three presses posted back to back: each level is held until the firmware has read it.
    for (int press = 0; press < 3; ++press) {
        machine->setInput(0, 0xFFFFFF3E);
        machine->setInput(0, 0xFFFFFF3F);
    }
    machine->setInput(4, 0xFFFFFF5A);
    machine->runUntil(20 * MS);
    EXPECT_EQ(machine->pins()[2], 0xFFFFFF03u);
    EXPECT_EQ(machine->pins()[3], 0xFFFFFF5Au);
    EXPECT_EQ(events.valuesOf(2), (std::vector<std::uint32_t>{0xFFFFFF00, 0xFFFFFF01, 0xFFFFFF02, 0xFFFFFF03}));
    EXPECT_EQ(events.valuesOf(3), (std::vector<std::uint32_t>{0xFFFFFF5A}));
    EXPECT_TRUE(events.warnings.empty()) << events.warnings.front();
}

TEST_F(MachineTest, BothTimersInterruptAtTheirPeriodsOfSimulatedTime)
{
    boot("timers");
    machine->runUntil(30 * MS + MS / 2);
    EXPECT_EQ(word(0x40000000), 30u);
    EXPECT_EQ(word(0x40000004), 10u);
    EXPECT_EQ(machine->pins()[1] & 1u, 1u);
    machine->runUntil(100 * MS + MS / 2);
    EXPECT_EQ(word(0x40000000), 100u);
    EXPECT_EQ(machine->pins()[1] & 1u, 0u) << "port 1 bit 0 toggles on the 100th tick";
    EXPECT_GE(machine->timeNs(), 100 * MS + MS / 2);
    EXPECT_LT(machine->timeNs(), 101 * MS);
}

TEST_F(MachineTest, ARestoreResumesExactlyWithTheInterruptThatWasPending)
{
    boot("timers");
    // Step until a timer's interrupt waits for the core: the snapshot must carry it.
    std::uint64_t t = 5 * MS - 20000;
    for (int step = 0; step < 4000 && !machine->interruptWaiting(); ++step) {
        t += 10;
        machine->runUntil(t);
    }
    ASSERT_TRUE(machine->interruptWaiting());
    const std::uint32_t countAtSnapshot = word(0x40000000);
    const MachineSnapshot snapshot = machine->snapshot();
    const std::vector<std::uint8_t> sramAtSnapshot = sramCopy();

    machine->runUntil(250 * MS);
    const std::vector<std::uint8_t> sramFirst = sramCopy();
    const auto pinsFirst = machine->pins();
    const std::uint64_t timeFirst = machine->timeNs();
    EXPECT_GT(word(0x40000000), countAtSnapshot);

    std::memcpy(m_sram, sramAtSnapshot.data(), SRAM_SIZE);
    ASSERT_TRUE(machine->restore(snapshot));
    EXPECT_TRUE(machine->interruptWaiting());
    EXPECT_EQ(word(0x40000000), countAtSnapshot);
    machine->runUntil(250 * MS);
    EXPECT_EQ(machine->timeNs(), timeFirst);
    EXPECT_EQ(machine->pins(), pinsFirst);
    EXPECT_TRUE(sramCopy() == sramFirst) << "the second run from the snapshot differs from the first";
}

TEST_F(MachineTest, APowerOnStartsTheFirmwareAfresh)
{
    boot("timers");
    machine->runUntil(20 * MS + MS / 2);
    EXPECT_EQ(word(0x40000000), 20u);
    std::memset(m_sram, 0, SRAM_SIZE);
    machine->powerOn(IDLE_INPUTS);
    EXPECT_EQ(machine->timeNs(), 0u);
    machine->runUntil(3 * MS + MS / 2);
    EXPECT_EQ(word(0x40000000), 3u);
    EXPECT_EQ(word(0x40000004), 1u);
}

TEST_F(MachineTest, TheUartSendsAndReceivesWithItsInterrupt)
{
    boot("uart");
    machine->runUntil(MS);
    EXPECT_EQ(events.serial, "READY\r\n");
    EXPECT_EQ(machine->receiveSerial("Hello, board!\n"), 14u);
    machine->runUntil(10 * MS);
    EXPECT_EQ(events.serial, "READY\r\nHELLO, BOARD!\n");
    EXPECT_EQ(word(0x40000000), 14u);
    EXPECT_EQ(word(0x40000004), 0x0Au);
}

TEST_F(MachineTest, AnUnansweredRegisterWarnsOnceAndTheFirmwareGoesOn)
{
    boot("unknown_register");
    machine->runUntil(5 * MS);
    EXPECT_EQ(machine->pins()[2] & 0xFFu, 0x55u);
    ASSERT_FALSE(events.warnings.empty());
    std::size_t mentions = 0;
    for (const std::string &warning : events.warnings) {
        if (warning.find("0xe0028000") != std::string::npos) {
            ++mentions;
            EXPECT_NE(warning.find("pc 0x"), std::string::npos) << warning;
        }
    }
    EXPECT_EQ(mentions, 1u) << "one warning per address, however often it is touched";
    EXPECT_TRUE(events.errors.empty());
    EXPECT_FALSE(machine->aborted());
}

struct AbortCase
{
    const char *image;
    std::uint32_t portValue; // port 2's low byte set just before the fault
    const char *fault;       // in the error line
};

void PrintTo(const AbortCase &c, std::ostream *out)
{
    *out << c.image;
}

class MachineAbortTest : public MachineTest, public ::testing::WithParamInterface<AbortCase>
{
};

TEST_P(MachineAbortTest, AnAbortStopsTheCoreWithTheAddressAndAPowerOnStartsAgain)
{
    const AbortCase &c = GetParam();
    boot(c.image);
    machine->runUntil(5 * MS);
    EXPECT_TRUE(machine->aborted());
    EXPECT_EQ(machine->pins()[2] & 0xFFu, c.portValue);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_NE(events.errors[0].find(c.fault), std::string::npos) << events.errors[0];
    EXPECT_NE(events.errors[0].find("pc 0x"), std::string::npos) << events.errors[0];
    // Time goes on with the core stopped; nothing more is reported.
    machine->runUntil(50 * MS);
    EXPECT_EQ(events.errors.size(), 1u);
    machine->powerOn(IDLE_INPUTS);
    EXPECT_FALSE(machine->aborted());
    machine->runUntil(5 * MS);
    EXPECT_EQ(events.errors.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, MachineAbortTest,
                         ::testing::Values(AbortCase{"abort", 0xAA, "0x80000000"},
                                           AbortCase{"undefined", 0xBB, "undefined instruction"}),
                         [](const ::testing::TestParamInfo<AbortCase> &info) { return std::string(info.param.image); });

TEST_F(MachineTest, ThumbCodeAndInterworkingRunBothWays)
{
    boot("thumb");
    machine->runUntil(40 * MS + MS / 2);
    // 0x10 at start, then one step a millisecond, round through 0x1F.
    const std::vector<std::uint32_t> values = events.valuesOf(2);
    ASSERT_EQ(values.size(), 41u);
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(values[k], 0xFFFFFF10u | (k % 16)) << k;
    EXPECT_EQ(word(0x40000000), 40u);
    EXPECT_TRUE(events.errors.empty()) << events.errors.front();
}

TEST_F(MachineTest, PacedTimeNeverRunsAheadOfTheWallClock)
{
    boot("timers", 1.0);
    const auto started = std::chrono::steady_clock::now();
    machine->start();
    ASSERT_TRUE(events.waitFor([&] { return events.timeNs >= 50 * MS; }));
    machine->hold();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const std::uint64_t simulated = machine->timeNs();
    // A few milliseconds ahead at most: the machine runs in short bursts between sleeps.
    EXPECT_LE(simulated, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) + 10 * MS);
    // Held, time stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(machine->timeNs(), simulated);
    EXPECT_NEAR(word(0x40000000), simulated / MS, 1);
    machine->release();
    ASSERT_TRUE(events.waitFor([&] { return events.timeNs >= simulated + 10 * MS; }));
    machine->stop();
}

TEST_F(MachineTest, UnpacedTimeRunsAheadAndInputsReachARunningMachine)
{
    boot("ports");
    machine->start();
    ASSERT_TRUE(events.waitFor([&] { return events.timeNs >= 2000 * MS; }))
        << "an idle firmware runs far faster than real time unpaced";
    machine->setInput(0, 0xFFFFFF3E);
    machine->setInput(0, 0xFFFFFF3F);
    ASSERT_TRUE(events.waitFor([&] {
        for (const auto &change : events.changes) {
            if (change.first == 2 && change.second == 0xFFFFFF01)
                return true;
        }
        return false;
    }));
    machine->stop();
}

TEST_F(MachineTest, ALevelPostedWhileTheFirmwareReadsThePortIsNeverSkipped)
{
    // A press is two levels posted back to back from another thread, the release often while the
    // core is inside the interrupt handler's one read of the press. The firmware must see both: a
    // stop that cut into that read made the core read again and miss the press now and then.
    boot("ports");
    machine->start();
    constexpr int PRESSES = 2000;
    std::uint32_t expected = 0;
    for (int press = 0; press < PRESSES; ++press) {
        machine->setInput(0, 0xFFFFFF3E);
        // The release comes at a different moment after the press each time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(press % 40 * 500);
        while (std::chrono::steady_clock::now() < until) {
        }
        machine->setInput(0, 0xFFFFFF3F);
        expected = (expected + 1) & 0xFF;
        std::uint32_t counted = 0;
        const bool reached = events.waitFor([&] {
            for (const auto &change : events.changes) {
                if (change.first == 2)
                    counted = change.second & 0xFF;
            }
            return counted == expected;
        });
        ASSERT_TRUE(reached) << "press " << press << ": the firmware counted " << counted << ", not " << expected;
    }
    machine->stop();
}

} // namespace
