// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's debugging operations on the real core running the test images: halting and time
// standing still, breakpoints and watchpoints, steps in ARM and Thumb code, registers and memory,
// faults, checkpoints while halted, and detaching.

#include "MachineFixture.h"

#include <thread>

namespace nBoardSim::machinetest {
namespace {

constexpr std::uint32_t IRQ_VECTOR = 0x18;
constexpr std::uint32_t TIMER0_COUNT = 0x40000000; // the timers image's count of timer 0
constexpr std::uint32_t CPSR_MODE_MASK = 0x1F;
constexpr std::uint32_t CPSR_MODE_IRQ = 0x12;
constexpr std::uint32_t CPSR_THUMB = 0x20;

class StopRecorder : public DebugEvents
{
public:
    void stopped(const DebugStop &stop) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.push_back(stop);
        m_changed.notify_all();
    }
    // The next stop not yet taken, within the deadline.
    ::testing::AssertionResult next(DebugStop &stop, std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, deadline, [&] { return m_taken < m_stops.size(); }))
            return ::testing::AssertionFailure() << "no stop within " << deadline.count() << " ms";
        stop = m_stops[m_taken++];
        return ::testing::AssertionSuccess();
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DebugStop> m_stops;
    std::size_t m_taken = 0;
};

class DebuggerTest : public MachineTest
{
protected:
    void TearDown() override
    {
        if (machine)
            machine->detachDebugger();
        MachineTest::TearDown();
    }
    // At reset unless `running`: the core then runs until the debugger attaches.
    void bootAndAttach(const std::string &image, bool running = false)
    {
        boot(image);
        if (!running)
            machine->haltAtStart();
        machine->start();
        ASSERT_TRUE(machine->attachDebugger(debugger));
        ASSERT_TRUE(machine->debugHalted());
    }
    // On from the attach's halt until the start-up code has cleared .bss and main() runs.
    void runPastStartUp()
    {
        machine->debugContinue();
        ASSERT_TRUE(events.waitFor([&] { return events.timeNs > 2 * MS; }));
        machine->debugInterrupt();
        DebugStop stop;
        ASSERT_TRUE(debugger.next(stop));
        ASSERT_EQ(stop.reason, DebugStop::Reason::Halted);
    }
    std::uint32_t reg(unsigned number)
    {
        std::uint32_t value = 0;
        EXPECT_TRUE(machine->readDebugRegister(number, value)) << "register " << number;
        return value;
    }
    std::uint32_t memoryWord(std::uint32_t address)
    {
        std::uint8_t bytes[4] = {};
        EXPECT_EQ(machine->readDebugMemory(address, bytes, 4), 4u);
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    }
    std::uint64_t timeNow()
    {
        std::lock_guard<std::mutex> lock(events.m_mutex);
        return events.timeNs;
    }

    StopRecorder debugger;
};

TEST_F(DebuggerTest, AHaltedCoreKeepsTimeStillAndContinuingRunsItOn)
{
    bootAndAttach("timers", true);
    const std::uint64_t haltedAt = timeNow();
    const std::uint32_t count = memoryWord(TIMER0_COUNT);
    // Unpaced, the timers image runs through many milliseconds of its time in this while.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(timeNow(), haltedAt);
    EXPECT_EQ(memoryWord(TIMER0_COUNT), count);
    EXPECT_EQ(debugger.count(), 0u) << "an attach's halt is waited for, not told";

    machine->debugContinue();
    EXPECT_TRUE(events.waitFor([&] { return events.timeNs > haltedAt + 20 * MS; }));
    machine->debugInterrupt();
    DebugStop stop;
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Halted);
    EXPECT_EQ(stop.pc, reg(DEBUG_REG_PC));
    EXPECT_GT(memoryWord(TIMER0_COUNT), count);
}

TEST_F(DebuggerTest, ASecondDebuggerIsRefused)
{
    bootAndAttach("timers");
    StopRecorder other;
    EXPECT_FALSE(machine->attachDebugger(other));
    machine->detachDebugger();
    EXPECT_TRUE(machine->attachDebugger(other));
    machine->detachDebugger();
}

TEST_F(DebuggerTest, ABreakpointStopsBeforeItsInstructionAndAStepEntersTheHandler)
{
    bootAndAttach("timers");
    ASSERT_TRUE(machine->setBreakpoint(IRQ_VECTOR));
    machine->debugContinue();
    DebugStop stop;
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(stop.pc, IRQ_VECTOR);
    EXPECT_EQ(reg(DEBUG_REG_PC), IRQ_VECTOR);
    EXPECT_EQ(reg(DEBUG_REG_CPSR) & CPSR_MODE_MASK, CPSR_MODE_IRQ);
    const std::uint64_t stoppedAt = timeNow();

    // The vector's "ldr pc, [pc, #-0x120]" takes the handler's address from the VIC: one step
    // lands on its first instruction, in flash, and costs one cycle of simulated time.
    machine->debugStep();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Step);
    EXPECT_NE(stop.pc, IRQ_VECTOR + 4);
    EXPECT_LT(stop.pc, FLASH_SIZE);
    EXPECT_EQ(stop.pc, reg(DEBUG_REG_PC));
    EXPECT_LE(timeNow() - stoppedAt, 100u);

    // A step from the breakpoint's own address runs the instruction rather than stopping on it.
    machine->clearBreakpoint(IRQ_VECTOR);
    const std::uint32_t handler = stop.pc;
    ASSERT_TRUE(machine->setBreakpoint(handler));
    machine->debugContinue();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(stop.pc, handler);
    machine->debugStep();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Step);
    EXPECT_NE(stop.pc, handler);
}

TEST_F(DebuggerTest, BreakpointsAndStepsWorkInThumbCode)
{
    bootAndAttach("thumb");
    ASSERT_TRUE(machine->setBreakpoint(IRQ_VECTOR));
    machine->debugContinue();
    DebugStop stop;
    ASSERT_TRUE(debugger.next(stop));
    ASSERT_EQ(stop.pc, IRQ_VECTOR);
    machine->clearBreakpoint(IRQ_VECTOR);
    // The ARM handler calls next_pattern, Thumb code, through a linker stub.
    std::uint32_t thumbPc = 0;
    for (int steps = 0; steps < 200 && thumbPc == 0; ++steps) {
        machine->debugStep();
        ASSERT_TRUE(debugger.next(stop));
        ASSERT_EQ(stop.reason, DebugStop::Reason::Step);
        if (reg(DEBUG_REG_CPSR) & CPSR_THUMB)
            thumbPc = stop.pc;
    }
    ASSERT_NE(thumbPc, 0u) << "no Thumb code within 200 steps of the interrupt";
    EXPECT_EQ(thumbPc & 1u, 0u);

    // Writing the pc keeps the state: the core goes on in Thumb code.
    EXPECT_TRUE(machine->writeDebugRegister(DEBUG_REG_PC, thumbPc));
    EXPECT_NE(reg(DEBUG_REG_CPSR) & CPSR_THUMB, 0u);

    // Going on from a breakpoint's address stops there at once, as on the hardware; a step
    // first gets past it, as gdb does.
    ASSERT_TRUE(machine->setBreakpoint(thumbPc));
    const std::uint32_t interrupts = memoryWord(0x40000000);
    machine->debugContinue();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(stop.pc, thumbPc);
    EXPECT_EQ(memoryWord(0x40000000), interrupts);
    machine->debugStep();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.pc, thumbPc + 2) << "Thumb instructions are two bytes";
    machine->debugContinue();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(stop.pc, thumbPc);
    EXPECT_NE(reg(DEBUG_REG_CPSR) & CPSR_THUMB, 0u);
    EXPECT_EQ(memoryWord(0x40000000), interrupts + 1) << "stopped again on the next interrupt";
}

TEST_F(DebuggerTest, AWriteWatchpointStopsAtTheStoreAndTheStepMakesIt)
{
    bootAndAttach("timers");
    runPastStartUp();
    ASSERT_TRUE(machine->setWatchpoint(TIMER0_COUNT, 4, WatchKind::Write));
    const std::uint32_t before = memoryWord(TIMER0_COUNT);
    machine->debugContinue();
    DebugStop stop;
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Watchpoint);
    EXPECT_EQ(stop.watch, WatchKind::Write);
    EXPECT_EQ(stop.dataAddress, TIMER0_COUNT);
    const std::uint32_t store = stop.pc;
    EXPECT_EQ(reg(DEBUG_REG_PC), store);
    // The stop comes at the store itself: stepping runs it, as gdb does over a watchpoint it
    // has taken out.
    machine->clearWatchpoint(TIMER0_COUNT, 4, WatchKind::Write);
    machine->debugStep();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Step);
    EXPECT_EQ(stop.pc, store + 4);
    EXPECT_EQ(memoryWord(TIMER0_COUNT), before + 1);

    // Gone, it stops nothing: the core runs until asked.
    machine->debugContinue();
    const std::uint64_t at = timeNow();
    EXPECT_TRUE(events.waitFor([&] { return events.timeNs > at + 50 * MS; }));
    machine->debugInterrupt();
    ASSERT_TRUE(debugger.next(stop));
    EXPECT_EQ(stop.reason, DebugStop::Reason::Halted);
}

TEST_F(DebuggerTest, ReadAndAccessWatchpointsStopAtTheLoad)
{
    for (const WatchKind kind : {WatchKind::Read, WatchKind::Access}) {
        SCOPED_TRACE(kind == WatchKind::Read ? "read" : "access");
        TearDown();
        SetUp();
        bootAndAttach("timers");
        runPastStartUp();
        // A byte in the middle of the count: the handler's word load covers it.
        ASSERT_TRUE(machine->setWatchpoint(TIMER0_COUNT + 1, 1, kind));
        machine->debugContinue();
        DebugStop stop;
        ASSERT_TRUE(debugger.next(stop));
        EXPECT_EQ(stop.reason, DebugStop::Reason::Watchpoint);
        EXPECT_EQ(stop.watch, kind);
        EXPECT_EQ(stop.dataAddress, TIMER0_COUNT + 1);
        std::uint8_t instruction[4] = {};
        ASSERT_EQ(machine->readDebugMemory(stop.pc, instruction, 4), 4u);
        // ARM "ldr": bits 27..26 = 01, bit 20 (load) set.
        EXPECT_EQ(instruction[3] & 0x0C, 0x04);
        EXPECT_NE(instruction[2] & 0x10, 0);
        machine->clearWatchpoint(TIMER0_COUNT + 1, 1, kind);
        machine->detachDebugger();
    }
}

TEST_F(DebuggerTest, RegistersReadAndWriteByGdbNumber)
{
    bootAndAttach("timers");
    for (unsigned number = 0; number <= 14; ++number) {
        EXPECT_TRUE(machine->writeDebugRegister(number, 0x1000u + number));
        EXPECT_EQ(reg(number), 0x1000u + number);
    }
    // The FPA registers of gdb's classic layout read as 0 and take nothing.
    for (unsigned number = DEBUG_REG_FIRST_FPA; number <= DEBUG_REG_FPS; ++number) {
        EXPECT_TRUE(machine->writeDebugRegister(number, 5));
        EXPECT_EQ(reg(number), 0u);
    }
    std::uint32_t value = 0;
    EXPECT_FALSE(machine->readDebugRegister(26, value));
    EXPECT_FALSE(machine->writeDebugRegister(26, 0));
    EXPECT_EQ(reg(DEBUG_REG_PC), 0u) << "halted at reset";
    EXPECT_EQ(reg(DEBUG_REG_CPSR) & 0xFF, 0xD3u) << "supervisor mode, IRQ and FIQ masked, ARM";
}

TEST_F(DebuggerTest, MemoryReadsAndWritesReachWhatTheCoreSees)
{
    bootAndAttach("timers");
    // Flash holds the image: the reset vector is a branch.
    EXPECT_EQ(memoryWord(0) >> 24, 0xEAu);
    const std::uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_FALSE(machine->writeDebugMemory(0, word, 4)) << "flash is read-only";
    EXPECT_EQ(memoryWord(0) >> 24, 0xEAu);
    EXPECT_TRUE(machine->writeDebugMemory(SRAM_BASE + 0x100, word, 4));
    EXPECT_EQ(this->word(SRAM_BASE + 0x100), 0x12345678u);
    EXPECT_EQ(memoryWord(SRAM_BASE + 0x100), 0x12345678u);

    // Nothing is mapped between flash and the GPIO range; a read stops short there.
    std::uint8_t bytes[8] = {};
    EXPECT_EQ(machine->readDebugMemory(0x80000000, bytes, 4), 0u);
    EXPECT_EQ(machine->readDebugMemory(FLASH_BASE + FLASH_SIZE - 4, bytes, 8), 4u);
    EXPECT_EQ(machine->readDebugMemory(SRAM_BASE + SRAM_SIZE - 2, bytes, 8), 2u);
    EXPECT_FALSE(machine->writeDebugMemory(SRAM_BASE + SRAM_SIZE - 2, word, 4)) << "all or nothing";
    EXPECT_LE(machine->readDebugMemory(0xFFFFFFFE, bytes, 8), 2u) << "the address space ends";
}

TEST_F(DebuggerTest, RegistersAreReadWithoutEffectsAndWrittenThroughTheBus)
{
    bootAndAttach("timers");
    runPastStartUp(); // port 1 bit 0 is an output now, high
    DebugStop stop;

    // A byte for the UART reaches its receive buffer with the next step; reading the buffer
    // twice gives it twice, as the debugger's reads leave the UART as it was.
    ASSERT_EQ(machine->receiveSerial("Q"), 1u);
    machine->debugStep();
    ASSERT_TRUE(debugger.next(stop));
    std::uint8_t byte = 0;
    ASSERT_EQ(machine->readDebugMemory(UART0_BASE, &byte, 1), 1u);
    EXPECT_EQ(byte, 'Q');
    ASSERT_EQ(machine->readDebugMemory(UART0_BASE, &byte, 1), 1u);
    EXPECT_EQ(byte, 'Q');
    EXPECT_EQ(memoryWord(UART0_BASE + 0x14) & 1u, 1u) << "LSR: data ready";

    // CLR of port 1 through the bus: the pin goes low and the board hears of it.
    const std::uint8_t clear[4] = {1, 0, 0, 0};
    EXPECT_TRUE(machine->writeDebugMemory(GPIO_BASE + GPIO_PORT_STRIDE * 1 + 0x1C, clear, 4));
    EXPECT_EQ(machine->pins()[1] & 1u, 0u);
    EXPECT_EQ(events.valuesOf(1).back() & 1u, 0u);
    // A register nothing answers takes no write.
    EXPECT_FALSE(machine->writeDebugMemory(0xE0028000, clear, 4));
}

TEST_F(DebuggerTest, BreakpointsAndWatchpointsAreBounded)
{
    bootAndAttach("timers");
    for (std::uint32_t i = 0; i < MAX_BREAKPOINTS; ++i)
        ASSERT_TRUE(machine->setBreakpoint(0x1000 + 4 * i));
    EXPECT_TRUE(machine->setBreakpoint(0x1000)) << "one already set";
    EXPECT_FALSE(machine->setBreakpoint(0x2000));
    for (std::uint32_t i = 0; i < MAX_WATCHPOINTS; ++i)
        ASSERT_TRUE(machine->setWatchpoint(SRAM_BASE + 0x200 + 8 * i, 4, WatchKind::Access));
    EXPECT_FALSE(machine->setWatchpoint(SRAM_BASE + 0x400, 4, WatchKind::Write));
    machine->clearWatchpoint(SRAM_BASE + 0x200, 4, WatchKind::Access);
    EXPECT_FALSE(machine->setWatchpoint(TIMER0_BASE, 4, WatchKind::Write)) << "registers are not watched";
    EXPECT_FALSE(machine->setWatchpoint(SRAM_BASE + SRAM_SIZE - 2, 4, WatchKind::Write));
    EXPECT_FALSE(machine->setWatchpoint(SRAM_BASE, MAX_WATCH_LENGTH + 1, WatchKind::Write));
    EXPECT_TRUE(machine->setWatchpoint(SRAM_BASE + 0x400, 4, WatchKind::Write));
}

TEST_F(DebuggerTest, DetachingTakesTheBreakpointsAwayAndRunsOn)
{
    bootAndAttach("timers");
    ASSERT_TRUE(machine->setBreakpoint(IRQ_VECTOR));
    ASSERT_TRUE(machine->setWatchpoint(TIMER0_COUNT, 4, WatchKind::Write));
    machine->detachDebugger();
    EXPECT_FALSE(machine->debugHalted());
    EXPECT_TRUE(events.waitFor([&] { return events.timeNs > 30 * MS; }));
    EXPECT_EQ(debugger.count(), 0u);
    // A debugger that attaches later finds none of them.
    ASSERT_TRUE(machine->attachDebugger(debugger));
    const std::uint64_t at = timeNow();
    machine->debugContinue();
    EXPECT_TRUE(events.waitFor([&] { return events.timeNs > at + 30 * MS; }));
    EXPECT_EQ(debugger.count(), 0u);
}

TEST_F(DebuggerTest, HaltedAtStartTheCoreWaitsAtResetForTheDebugger)
{
    boot("ports");
    machine->haltAtStart();
    machine->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(timeNow(), 0u);
    EXPECT_EQ(machine->pins()[2], 0xFFFFFFFFu) << "the firmware has not run";
    ASSERT_TRUE(machine->attachDebugger(debugger));
    EXPECT_EQ(reg(DEBUG_REG_PC), 0u);
    machine->debugContinue();
    EXPECT_TRUE(events.waitFor([&] {
        for (const auto &change : events.changes)
            if (change.first == 2 && change.second == 0xFFFFFF00u)
                return true;
        return false;
    }));
}

TEST_F(DebuggerTest, AFaultStopsTheCoreForTheDebugger)
{
    struct Case
    {
        const char *image;
        bool undefined;
    };
    for (const Case &c : {Case{"abort", false}, Case{"undefined", true}}) {
        SCOPED_TRACE(c.image);
        TearDown();
        SetUp();
        boot(c.image);
        machine->haltAtStart();
        machine->start();
        ASSERT_TRUE(machine->attachDebugger(debugger));
        machine->debugContinue();
        DebugStop stop;
        ASSERT_TRUE(debugger.next(stop));
        EXPECT_EQ(stop.reason, DebugStop::Reason::Fault);
        EXPECT_EQ(stop.pc, 0x100u);
        EXPECT_EQ(stop.undefinedInstruction, c.undefined);
        // A step cannot get past it.
        machine->debugStep();
        ASSERT_TRUE(debugger.next(stop));
        EXPECT_EQ(stop.reason, DebugStop::Reason::Fault);
        machine->detachDebugger();
    }
}

TEST_F(DebuggerTest, ACheckpointAndRestoreWhileHaltedLeaveTheCoreHalted)
{
    bootAndAttach("timers");
    machine->debugContinue();
    ASSERT_TRUE(events.waitFor([&] { return events.timeNs > 10 * MS; }));
    machine->debugInterrupt();
    DebugStop stop;
    ASSERT_TRUE(debugger.next(stop));
    const std::uint32_t pc = reg(DEBUG_REG_PC);
    const std::uint64_t time = machine->timeNs();
    const std::vector<std::uint8_t> sram = sramCopy();

    machine->hold(); // as a checkpoint flow does: the halted core counts as held already
    const MachineSnapshot snapshot = machine->snapshot();
    machine->release();
    EXPECT_TRUE(machine->debugHalted());

    machine->debugContinue();
    ASSERT_TRUE(events.waitFor([&] { return events.timeNs > time + 10 * MS; }));
    machine->debugInterrupt();
    ASSERT_TRUE(debugger.next(stop));

    machine->hold();
    std::memcpy(m_sram, sram.data(), sram.size());
    ASSERT_TRUE(machine->restore(snapshot));
    machine->release();
    EXPECT_TRUE(machine->debugHalted());
    EXPECT_EQ(reg(DEBUG_REG_PC), pc);
    EXPECT_EQ(machine->timeNs(), time);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(machine->timeNs(), time) << "still halted after the restore";
}

TEST_F(DebuggerTest, RunUntilServesTheDebuggerAndWaitsWhileHalted)
{
    boot("timers");
    ASSERT_TRUE(machine->attachDebugger(debugger));
    std::thread loop([&] { machine->runUntil(20 * MS); });
    // Halted: runUntil waits; registers are read on its thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(machine->timeNs(), 0u);
    EXPECT_EQ(reg(DEBUG_REG_PC), 0u);
    machine->debugContinue();
    loop.join();
    EXPECT_GE(machine->timeNs(), 20 * MS);
}

} // namespace
} // namespace nBoardSim::machinetest
