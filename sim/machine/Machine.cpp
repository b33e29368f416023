// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Machine.h"

#include "sim/machine/MemoryMap.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace nBoardSim {

namespace {

using Clock = std::chrono::steady_clock;

// Being the largest value, it drops out of every std::min against a real cycle count. Code that
// adds to it or scales it has to test for it first.
constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
// The longest run between looks at inputs, holds and the wall clock: 1 ms of simulated time.
constexpr std::uint64_t SLICE = CORE_CLOCK_HZ / 1000;
// While an interrupt waits for the firmware to unmask it, look again after a few microseconds.
constexpr std::uint64_t SHORT_SLICE = 500;
// A level the firmware never reads gives way to the next one after 50 ms of simulated time.
constexpr std::uint64_t INPUT_HOLD_CYCLES = CORE_CLOCK_HZ / 20;
constexpr std::size_t INPUT_QUEUE_BOUND = 1024;
constexpr std::size_t SERIAL_IN_BOUND = 64 * 1024;
constexpr std::size_t SERIAL_OUT_FLUSH = 4096;
constexpr std::size_t WARNED_BOUND = 256;
// A paced machine that falls this far behind the wall clock gives the time up instead of racing.
constexpr auto BEHIND_LIMIT = std::chrono::milliseconds(100);
// A paced machine runs up to this far ahead of the wall clock before it sleeps, and then sleeps
// until the wall clock has caught up: a firmware that wakes every millisecond costs the host one
// wake-up per few milliseconds, not one each.
constexpr auto PACE_AHEAD = std::chrono::milliseconds(4);

std::uint64_t nsOf(std::uint64_t cycles)
{
    // One cycle is 125/9 ns. Whole groups of nine are converted first, so the product stays close
    // to the size of the result: 10 cycles give 125 + 13 = 138 ns, rounded down. NEVER passes
    // through unchanged.
    return cycles == NEVER ? NEVER : cycles / 9 * 125 + cycles % 9 * 125 / 9;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::uint32_t maskOf(unsigned size)
{
    // Size 1 gives 0xFF and size 2 gives 0xFFFF. Size 4 is handled apart because shifting a 32-bit
    // value by 32 is undefined.
    return size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
}

} // namespace

Machine::Machine(FirmwareImage image, std::uint8_t *sram, double speed, MachineEvents &events)
    : m_image(std::move(image)), m_sram(sram), m_speed(speed), m_events(events)
{
    // The core calls back into busRead() and busWrite() through this reference, so the Machine
    // must not move while the core exists.
    m_core = std::make_unique<Core>(m_sram, static_cast<Core::Bus &>(*this));
    m_gpio.onPinsChanged = [this](unsigned port, std::uint32_t pins) { m_events.pinsChanged(port, pins); };
    // Bytes gather here and go out when the buffer reaches its bound; executeSlice() flushes
    // whatever is left after each run of the core.
    m_uart.onTransmit = [this](std::uint8_t byte) {
        m_serialOut.push_back(static_cast<char>(byte));
        if (m_serialOut.size() >= SERIAL_OUT_FLUSH)
            flushSerial();
    };
}

Machine::~Machine()
{
    // The loop thread uses the members, so it has to be joined before they are destroyed.
    stop();
}

void Machine::powerOn(const std::array<std::uint32_t, 5> &inputs)
{
    std::lock_guard<std::mutex> core(m_coreMutex);
    m_core->loadImage(m_image);
    m_core->reset();
    // Levels go in before the GPIO reset, which keeps them, so the firmware starts with the
    // board's inputs already in place.
    for (unsigned port = 0; port < inputs.size(); ++port)
        m_gpio.setInput(port, inputs[port]);
    m_gpio.reset();
    m_timer0.reset();
    m_timer1.reset();
    m_uart.reset();
    m_vic.reset();
    m_sysctl.reset();
    m_cycles = 0;
    m_cycleRemainder = 0;
    m_aborted = false;
    m_faultUndefined = false;
    m_warned.clear();
    m_serialOut.clear();
    // Comes last because it derives the interrupt lines from the freshly reset blocks and
    // publishes the new m_cycles.
    settle();
}

void Machine::settle()
{
    // What waited for the board as it was belongs to that board, not to this one.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A fresh PendingInput also drops appliedAt, which was measured on the old cycle count;
        // applyInputs() subtracts it from m_cycles, which may just have gone backwards.
        for (PendingInput &pending : m_inputs)
            pending = PendingInput();
        m_serialIn.clear();
    }
    updateInterrupts();
    publishTime(0, m_cycles);
}

void Machine::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second start() while the thread exists does nothing; stop() joins it and so makes a new
    // start possible.
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void Machine::stop()
{
    {
        // The flag is set under the mutex so that a waiter cannot test it and then miss the
        // notification. The join below happens outside the lock, because the loop needs the mutex
        // to reach its exit.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_core->requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void Machine::hold()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Holds are counted, so nested callers each need their own release(). The wait below returns
    // once the loop has parked, or at once when no thread runs or the machine is stopping.
    ++m_holds;
    m_wake.notify_all();
    m_core->requestStop();
    // A debugger's step on the parked machine is a run of the core like any other.
    m_wake.wait(lock, [this] { return (m_held && !m_stepping) || !m_thread.joinable() || m_stopping; });
}

void Machine::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A release() without a matching hold() is ignored rather than wrapping the count.
    if (m_holds > 0)
        --m_holds;
    m_wake.notify_all();
}

MachineSnapshot Machine::snapshot() const
{
    std::lock_guard<std::mutex> core(m_coreMutex);
    MachineSnapshot snapshot;
    snapshot.registers = m_core->saveRegisters();
    // The order must match the blocks array in restore(), which pairs saved bytes with peripherals
    // by position alone.
    snapshot.peripherals = {m_gpio.save(),  m_timer0.save(), m_timer1.save(),
                            m_uart.save(),  m_vic.save(),    m_sysctl.save()};
    snapshot.cycles = m_cycles;
    snapshot.cycleRemainder = m_cycleRemainder;
    snapshot.aborted = m_aborted;
    // Bytes sent by the firmware but not yet passed on travel with the snapshot, so restoring
    // neither loses nor repeats them. SRAM contents are not part of it.
    snapshot.serialOut = m_serialOut;
    return snapshot;
}

bool Machine::restore(const MachineSnapshot &snapshot)
{
    std::lock_guard<std::mutex> core(m_coreMutex);
    Peripheral *blocks[] = {&m_gpio, &m_timer0, &m_timer1, &m_uart, &m_vic, &m_sysctl};
    // Checked before anything is indexed: a snapshot without registers or with the wrong number of
    // blocks is refused.
    if (!snapshot.registers || snapshot.peripherals.size() != std::size(blocks))
        return false;
    // Every block's bytes tried on a spare first, so a refusal leaves the machine as it was.
    Gpio gpio;
    Timer timer0, timer1;
    Uart uart;
    Vic vic;
    SystemControl sysctl;
    Peripheral *spares[] = {&gpio, &timer0, &timer1, &uart, &vic, &sysctl};
    for (std::size_t i = 0; i < std::size(spares); ++i) {
        if (!spares[i]->load(snapshot.peripherals[i]))
            return false;
    }
    // The same bytes have just loaded into spares of the same types, so the results are not tested
    // again. Loading the GPIO may report pin changes from inside this call.
    for (std::size_t i = 0; i < std::size(blocks); ++i)
        blocks[i]->load(snapshot.peripherals[i]);
    m_core->restoreRegisters(snapshot.registers);
    m_core->forgetTranslatedSram();
    m_cycles = snapshot.cycles;
    m_cycleRemainder = snapshot.cycleRemainder;
    m_aborted = snapshot.aborted;
    m_serialOut = snapshot.serialOut;
    settle();
    return true;
}

void Machine::setInput(unsigned port, std::uint32_t levels)
{
    if (port >= m_inputs.size())
        return;
    {
        // m_woken is not set here, so a sleeping firmware is not roused by a level; the loop picks
        // the level up on its next pass.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<std::uint32_t> &queue = m_inputs[port].levels;
        // A client far ahead of the firmware: the newest level replaces the last one waiting.
        if (queue.size() >= INPUT_QUEUE_BOUND)
            queue.back() = levels;
        else
            queue.push_back(levels);
    }
    // A firmware that polls without sleeping sees the level at once rather than after its slice.
    m_core->requestStop();
}

std::size_t Machine::receiveSerial(const std::string &bytes)
{
    std::size_t taken = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const char byte : bytes) {
            // Takes as many leading bytes as fit and returns their number, so the caller knows
            // where to resume.
            if (m_serialIn.size() >= SERIAL_IN_BOUND)
                break;
            m_serialIn.push_back(static_cast<std::uint8_t>(byte));
            ++taken;
        }
        // Stays set until the loop next clears it, so bytes that arrive just before
        // sleepUntilEvent() starts waiting still end that wait at once.
        m_woken = true;
        m_wake.notify_all();
    }
    m_core->requestStop();
    return taken;
}

bool Machine::receiveSerialWhole(const std::string &bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // All or nothing: with 65530 bytes waiting, 10 more would make 65540, above the bound of
        // 65536, and the queue stays as it was.
        if (m_serialIn.size() + bytes.size() > SERIAL_IN_BOUND)
            return false;
        m_serialIn.insert(m_serialIn.end(), bytes.begin(), bytes.end());
        m_woken = true;
        m_wake.notify_all();
    }
    // A busy firmware sees the bytes at its next block rather than after its slice.
    m_core->requestStop();
    return true;
}

std::array<std::uint32_t, 5> Machine::pins() const
{
    std::lock_guard<std::mutex> core(m_coreMutex);
    std::array<std::uint32_t, 5> pins{};
    for (unsigned port = 0; port < pins.size(); ++port)
        pins[port] = m_gpio.pins(port);
    return pins;
}

std::uint64_t Machine::timeNs() const
{
    return nsOf(m_cycles);
}

bool Machine::aborted() const
{
    return m_aborted;
}

void Machine::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_looping = true;
    m_loopThread = std::this_thread::get_id();
    anchor();
    bool parked = false;
    for (;;) {
        // After debugger work the loop starts over, because that work may have changed whether the
        // machine is halted, held or stopping.
        if (serviceDebug(lock))
            continue;
        if (m_stopping)
            break;
        // Held by a flow or halted for a debugger: time stands still; the debugger's work goes on.
        if (m_holds > 0 || m_debugHalted) {
            // Parking happens once per halt. The mutex is dropped while time is published, so
            // conditions are tested again through the continue. m_held is set only after output
            // and time are out, which means hold() returns to a machine with nothing left to
            // report.
            if (!parked) {
                flushSerial();
                lock.unlock();
                publishTime(0, m_cycles);
                lock.lock();
                parked = true;
                m_held = true;
                m_wake.notify_all();
                continue;
            }
            m_wake.wait(lock, [this] { return debugWork() || m_stopping || (m_holds == 0 && !m_debugHalted); });
            continue;
        }
        // The wall clock kept going while simulated time stood still; a new anchor keeps the pause
        // from counting as lag to be made up.
        if (parked) {
            parked = false;
            m_held = false;
            anchor();
        }
        applyInputs();
        feedSerial();
        // Cleared under the same lock that covered feedSerial(), so whatever arrives after the
        // unlock sets it again and is not slept through.
        m_woken = false;
        lock.unlock();
        updateInterrupts();
        if (wantsToRun())
            runSlice(lock);
        else
            sleepUntilEvent(lock);
        // runSlice() returns with the lock held when it waited for the wall clock and without it
        // when it ran the core, so ownership is checked here.
        if (!lock.owns_lock())
            lock.lock();
    }
    // Lets a hold() that is still waiting return although the loop will never park again.
    m_held = true;
    m_looping = false;
    m_wake.notify_all();
}

bool Machine::wantsToRun() const
{
    // Idle ends through updateInterrupts(). An abort lasts until powerOn() or restore() replaces
    // the flag.
    return !m_aborted && !m_sysctl.idleRequested();
}

void Machine::runSlice(std::unique_lock<std::mutex> &lock)
{
    if (m_speed > 0) {
        // The moment at which the wall clock should reach m_cycles. If it lies more than
        // PACE_AHEAD in the future, the thread sleeps up to it and returns without running, so the
        // loop looks at holds and inputs again.
        const Clock::time_point due = realTimeOf(m_cycles);
        const Clock::time_point now = Clock::now();
        if (due > now + PACE_AHEAD) {
            lock.lock();
            m_wake.wait_until(lock, due, [this] { return m_holds > 0 || m_stopping || debugWork(); });
            return;
        }
        // Moving the anchor to now forgives the lag. Without it the machine would run flat out
        // until it had caught up.
        if (now - due > BEHIND_LIMIT)
            anchor();
    }
    executeSlice(NEVER);
}

void Machine::executeSlice(std::uint64_t limit)
{
    // Exceptions are entered only here, between runs, with FIQ ahead of IRQ. This is why
    // busWrite() ends the run when a write makes an interrupt deliverable.
    if (!m_core->fiqMasked() && m_vic.fiq())
        m_core->enterFiq();
    else if (!m_core->irqMasked() && m_vic.irq())
        m_core->enterIrq();
    // The budget ends no later than the next timer event, so its interrupt is seen on time, and no
    // later than limit, which runUntil() uses to aim at its target.
    std::uint64_t budget = std::min({SLICE, cyclesToNextEvent(), limit});
    if (m_vic.irq() || m_vic.fiq())
        budget = std::min(budget, SHORT_SLICE);
    const Core::Run ran = m_core->run(budget);
    flushSerial();
    // Uses the cycles actually run, not the budget, since a stop request, a breakpoint or a fault
    // can end the run early. This also brings the timers up to date before any halt below.
    advance(ran.cycles);
    if (ran.aborted) {
        m_aborted = true;
        m_faultUndefined = ran.undefined;
        m_events.machineError("the core stopped: " + ran.fault + "; a restart starts the firmware again");
    }
    // Rate 0 with the limit at the current cycle says that time stands here until the next
    // publication.
    publishTime(0, m_cycles);
    // Halting comes after time and output are published, so the debugger finds the machine's
    // reported state current.
    if (ran.stop == Core::Run::Stop::Breakpoint) {
        haltForDebugger(stopHere(DebugStop::Reason::Breakpoint));
    } else if (ran.stop == Core::Run::Stop::Watchpoint) {
        DebugStop stop = stopHere(DebugStop::Reason::Watchpoint);
        stop.dataAddress = ran.watchAddress;
        stop.watch = ran.watchKind;
        haltForDebugger(stop);
    } else if (ran.aborted) {
        haltForDebugger(stopHere(DebugStop::Reason::Fault));
    }
}

void Machine::runUntil(std::uint64_t timeNs)
{
    // The inverse of nsOf(): 1000 ns give 8 * 9 = 72 cycles. Dividing first keeps the product
    // small, and the remainder is rounded down.
    const std::uint64_t target = timeNs / 125 * 9 + timeNs % 125 * 9 / 125;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_looping = true;
    m_loopThread = std::this_thread::get_id();
    // Runs the machine on the caller's thread without pacing; only simulated time counts. It is
    // built from the same steps as run(), but does not look at m_holds or m_stopping.
    while (m_cycles < target) {
        if (serviceDebug(lock))
            continue;
        if (m_debugHalted) {
            m_wake.wait(lock, [this] { return debugWork() || !m_debugHalted; });
            continue;
        }
        applyInputs();
        feedSerial();
        lock.unlock();
        updateInterrupts();
        if (wantsToRun()) {
            // The loop condition keeps this difference above zero.
            executeSlice(target - m_cycles);
        } else {
            // With the core aborted, timer events can no longer wake anything, so time jumps
            // straight to the target. An idle core moves event by event, each pass checking
            // whether an interrupt has ended the idle mode.
            const std::uint64_t delta = m_aborted ? NEVER : cyclesToNextEvent();
            advance(std::min(delta, target - m_cycles));
            publishTime(0, m_cycles);
        }
        lock.lock();
    }
    // What a debugger asked for meanwhile is done before others may do it on their own threads.
    while (!m_jobs.empty())
        serviceDebug(lock);
    m_looping = false;
}

bool Machine::interruptWaiting() const
{
    return m_vic.irq() || m_vic.fiq();
}

void Machine::sleepUntilEvent(std::unique_lock<std::mutex> &lock)
{
    // An aborted core has no event worth waking for; only bytes, a hold, a stop or debugger work
    // end its sleep.
    const std::uint64_t delta = m_aborted ? NEVER : cyclesToNextEvent();
    const std::uint64_t wakeAt = delta == NEVER ? NEVER : m_cycles + delta;
    // Unpaced with an event ahead: simulated time jumps to it and no real time passes.
    if (m_speed <= 0 && delta != NEVER) {
        advance(delta);
        return;
    }
    // Paced: skip at once to an event the wall clock has nearly reached, else wait for it.
    const double rate = m_speed > 0 ? m_speed : 1.0;
    if (m_speed > 0) {
        // Time may run up to PACE_AHEAD past the wall clock. If that reaches the event, the method
        // returns without sleeping, which spares the host a wake-up for each short firmware sleep.
        const std::uint64_t line = lineCycles(Clock::now() + PACE_AHEAD);
        if (line > m_cycles) {
            advance(std::min(line, wakeAt) - m_cycles);
            if (m_cycles >= wakeAt)
                return;
        }
    } else {
        // Unpaced with nothing scheduled: simulated time follows the wall clock at rate 1 from
        // this moment until something wakes the machine.
        anchorAt(Clock::now());
    }
    // Tells the receiver that time now moves by itself at this rate and stops at wakeAt, so
    // nothing needs publishing during the sleep.
    publishTime(rate, wakeAt);
    lock.lock();
    const Clock::time_point due = wakeAt == NEVER ? Clock::time_point::max() : realTimeOf(wakeAt, rate);
    const auto woken = [this] { return m_woken || m_holds > 0 || m_stopping || debugWork(); };
    // An unbounded sleep uses the plain wait rather than a deadline at the end of the clock's
    // range.
    if (due == Clock::time_point::max())
        m_wake.wait(lock, woken);
    else
        m_wake.wait_until(lock, due, woken);
    lock.unlock();
    // Simulated time catches up with the real time slept, but never passes the event. With the
    // event at cycle 1000 and an early wake at 700, the machine continues from 700.
    const std::uint64_t line = lineCycles(Clock::now(), rate);
    if (line > m_cycles)
        advance(std::min(line, wakeAt) - m_cycles);
    if (m_speed <= 0)
        anchor();
}

void Machine::advance(std::uint64_t cycles)
{
    if (cycles == 0)
        return;
    m_cycles += cycles;
    const std::uint64_t total = m_cycleRemainder + cycles;
    const std::uint64_t ticks = total / CORE_CYCLES_PER_PCLK;
    // Cycles that do not fill a peripheral tick are carried over, so many short runs tick the
    // timers as often as one long run. With 4 cycles per tick, a remainder of 3 plus 6 cycles
    // gives 2 ticks and leaves 1.
    m_cycleRemainder = static_cast<std::uint32_t>(total % CORE_CYCLES_PER_PCLK);
    m_timer0.advance(ticks);
    m_timer1.advance(ticks);
    updateInterrupts();
}

std::uint64_t Machine::cyclesToNextEvent() const
{
    const std::uint64_t ticks = std::min(m_timer0.ticksToNextEvent(), m_timer1.ticksToNextEvent());
    // The second test keeps the multiplication below from overflowing; an event that far away
    // counts as none.
    if (ticks == NEVER || ticks > NEVER / CORE_CYCLES_PER_PCLK)
        return NEVER;
    const std::uint64_t cycles = ticks * CORE_CYCLES_PER_PCLK;
    // Cycles already carried towards the next tick are taken off: at 4 per tick, 2 ticks with a
    // remainder of 3 need 5 cycles. The result is at least 1, so callers always move forward.
    return cycles > m_cycleRemainder ? cycles - m_cycleRemainder : 1;
}

void Machine::applyInputs()
{
    for (unsigned port = 0; port < m_inputs.size(); ++port) {
        PendingInput &pending = m_inputs[port];
        // Tested before takeRead(), so the read flag survives while nothing waits. A level that
        // arrives after the firmware has already read the port is then applied on the next pass.
        if (pending.levels.empty())
            continue;
        const bool seen = m_gpio.takeRead(port);
        // One level per port and pass. The next replaces the current one only after the firmware
        // has read it or the hold time is over, so a quick press and release are both seen by
        // firmware that polls within that time.
        if (seen || m_cycles - pending.appliedAt >= INPUT_HOLD_CYCLES) {
            m_gpio.setInput(port, pending.levels.front());
            pending.levels.pop_front();
            pending.appliedAt = m_cycles;
        }
    }
}

void Machine::feedSerial()
{
    // A byte leaves the queue only once the UART has accepted it; a refused one stays in front for
    // the next pass, which keeps the order.
    while (!m_serialIn.empty() && m_uart.receive(m_serialIn.front()))
        m_serialIn.pop_front();
}

void Machine::updateInterrupts()
{
    // The lines are levels copied afresh from the blocks, so this has to run after anything that
    // may change a pending flag, and before the idle test below, which relies on the result.
    m_vic.setLine(VIC_CHANNEL_TIMER0, m_timer0.interruptPending());
    m_vic.setLine(VIC_CHANNEL_TIMER1, m_timer1.interruptPending());
    m_vic.setLine(VIC_CHANNEL_UART0, m_uart.interruptPending());
    // Any enabled interrupt ends the idle mode, masked in the core or not.
    if (m_sysctl.idleRequested() && (m_vic.irq() || m_vic.fiq()))
        m_sysctl.wakeUp();
}

void Machine::flushSerial()
{
    if (m_serialOut.empty())
        return;
    std::string bytes;
    // Emptied before the event goes out, so bytes added during the handler start a new batch.
    bytes.swap(m_serialOut);
    m_events.serialSent(bytes);
}

void Machine::publishTime(double rate, std::uint64_t limitCycles)
{
    m_events.timePublished(nsOf(m_cycles), rate, nsOf(limitCycles));
}

void Machine::anchor()
{
    anchorAt(Clock::now());
}

void Machine::anchorAt(Clock::time_point real)
{
    // Real time and cycle count form one point and must change together; realTimeOf() and
    // lineCycles() draw the line between simulated and wall time through it.
    m_anchorReal = real;
    m_anchorCycles = m_cycles;
}

Clock::time_point Machine::realTimeOf(std::uint64_t cycles) const
{
    return realTimeOf(cycles, m_speed);
}

Clock::time_point Machine::realTimeOf(std::uint64_t cycles, double rate) const
{
    // Also keeps the unsigned subtraction below from wrapping. The rate must be above zero, so
    // callers pass 1.0 in place of the speed of an unpaced machine.
    if (cycles <= m_anchorCycles)
        return m_anchorReal;
    const double ns = static_cast<double>(cycles - m_anchorCycles) * 1e9 / (static_cast<double>(CORE_CLOCK_HZ) * rate);
    // Anything more than a year away counts as never, which keeps the conversion to 64-bit
    // nanoseconds and the addition in range.
    if (ns > 1e9 * 3600 * 24 * 365)
        return Clock::time_point::max();
    return m_anchorReal + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t Machine::lineCycles(Clock::time_point real) const
{
    return lineCycles(real, m_speed);
}

std::uint64_t Machine::lineCycles(Clock::time_point real, double rate) const
{
    // The inverse of realTimeOf(): before the anchor the answer is the anchor's own cycle count,
    // so the line never runs backwards past it.
    if (real <= m_anchorReal)
        return m_anchorCycles;
    const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(real - m_anchorReal).count());
    return m_anchorCycles + static_cast<std::uint64_t>(ns * static_cast<double>(CORE_CLOCK_HZ) * rate / 1e9);
}

Peripheral *Machine::peripheralAt(std::uint32_t address, std::uint32_t &offset)
{
    const auto inside = [&](std::uint32_t base, std::uint32_t size) {
        // Comparing the distance from base, rather than base + size, cannot overflow at the top of
        // the address space. The offset is written only on a match.
        if (address < base || address - base >= size)
            return false;
        offset = address - base;
        return true;
    };
    if (inside(GPIO_BASE, GPIO_RANGE_SIZE))
        return &m_gpio;
    if (inside(TIMER0_BASE, PERIPHERAL_BLOCK_SIZE))
        return &m_timer0;
    if (inside(TIMER1_BASE, PERIPHERAL_BLOCK_SIZE))
        return &m_timer1;
    if (inside(UART0_BASE, PERIPHERAL_BLOCK_SIZE))
        return &m_uart;
    if (inside(SYSCTL_BASE, PERIPHERAL_BLOCK_SIZE))
        return &m_sysctl;
    if (inside(VIC_BASE, VIC_BLOCK_SIZE))
        return &m_vic;
    return nullptr;
}

std::uint32_t Machine::busRead(std::uint32_t address, unsigned size)
{
    const std::uint32_t aligned = address & ~3u;
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    Peripheral *block = peripheralAt(aligned, offset);
    // Two ways to get here: no block covers the address, or the block has no such register. The
    // firmware sees 0 for both and carries on.
    if (!block || !block->read(offset, value)) {
        warnOnce(address, false);
        return 0;
    }
    // Blocks answer whole words, so the wanted bytes are cut out afterwards. If the word is
    // 0x11223344, a byte read at address + 2 shifts by 16 and returns 0x22.
    return (value >> ((address & 3u) * 8)) & maskOf(size);
}

void Machine::busWrite(std::uint32_t address, unsigned size, std::uint32_t value)
{
    const std::uint32_t aligned = address & ~3u;
    const unsigned shift = (address & 3u) * 8;
    std::uint32_t offset = 0;
    Peripheral *block = peripheralAt(aligned, offset);
    // Value and mask move to the byte's place in the word: writing byte 0xAB at address + 1 passes
    // 0xAB00 with mask 0xFF00, and the block leaves the other bits alone.
    if (!block || !block->write(offset, value << shift, maskOf(size) << shift)) {
        warnOnce(address, true);
        return;
    }
    // The GPIO feeds no interrupt line in updateInterrupts(), so frequent pin writes skip the work
    // below.
    if (block == &m_gpio)
        return;
    updateInterrupts();
    // Idle, or an interrupt the core takes now: leave the run so the loop sees it.
    if (m_sysctl.idleRequested() || (m_vic.irq() && !m_core->irqMasked()) || (m_vic.fiq() && !m_core->fiqMasked()))
        m_core->requestStop();
}

void Machine::warnOnce(std::uint32_t address, bool write)
{
    // Keyed by address alone, so a read and a write of the same address share one warning.
    // powerOn() empties the set, which lets warnings appear again.
    if (m_warned.size() > WARNED_BOUND || !m_warned.insert(address).second)
        return;
    // True exactly once, when the 257th address goes in. The set then stays above the bound and
    // the first test silences everything after it.
    if (m_warned.size() > WARNED_BOUND) {
        m_events.machineWarning("the firmware touched more than " + std::to_string(WARNED_BOUND) +
                                " addresses that no register answers; no more are reported");
        return;
    }
    m_events.machineWarning(std::string("the firmware ") + (write ? "wrote to " : "read from ") + hex(address) +
                            ", which no register answers (pc " + hex(m_core->pc()) + "); " +
                            (write ? "the write is ignored" : "it reads 0"));
}

} // namespace nBoardSim
