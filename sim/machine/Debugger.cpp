// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's side of a debugger: halting, stepping, breakpoints and watchpoints, and access to
// registers and memory. Whatever touches the core runs on the machine's thread between blocks
// (runOnMachine), so the core never sees two threads; the loop in Machine.cpp serves it, also
// while the machine is held or halted.

#include "sim/machine/Machine.h"

#include "sim/machine/MemoryMap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nBoardSim {

namespace {

bool within(std::uint32_t address, std::uint32_t base, std::uint32_t size)
{
    // The first test keeps the subtraction from going below zero, and comparing the distance with
    // `size` avoids `base + size`, which would wrap to 0 for a range that ends at the top of the
    // address space.
    return address >= base && address - base < size;
}

// How many bytes from `address` on lie in the same kind of memory, and which kind.
enum class Region
{
    Memory,    // flash or SRAM
    Registers, // a peripheral range
    None
};

// `left` counts the bytes from `address` to the end of the one range that holds it, so callers can
// work in chunks that never cross a range's end. Four bytes before the end it is 4; outside all
// ranges it is 0.
Region regionAt(std::uint32_t address, std::uint64_t &left)
{
    const auto in = [&](std::uint32_t base, std::uint32_t size) {
        if (!within(address, base, size))
            return false;
        // Summed in 64 bits because base plus size may be 2^32.
        left = std::uint64_t(base) + size - address;
        return true;
    };
    if (in(FLASH_BASE, FLASH_SIZE) || in(SRAM_BASE, SRAM_SIZE))
        return Region::Memory;
    if (in(GPIO_BASE, GPIO_RANGE_SIZE) || in(APB_BASE, APB_SIZE) || in(AHB_BASE, AHB_SIZE))
        return Region::Registers;
    left = 0;
    return Region::None;
}

} // namespace

// Blocks until `work` has run, so callers may capture locals by reference. `work` runs with
// m_coreMutex held and must not call back into anything that takes it, runOnMachine included.
void Machine::runOnMachine(const std::function<void()> &work)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The loop's own thread must not queue a job: it would wait for itself.
    if (!m_looping || std::this_thread::get_id() == m_loopThread) {
        // Nothing runs the core: the caller may touch it.
        lock.unlock();
        std::lock_guard<std::mutex> core(m_coreMutex);
        work();
        return;
    }
    // The queue holds a pointer into this stack frame, which stays valid because the function
    // returns only once the job is done.
    DebugJob job{work, false};
    m_jobs.push_back(&job);
    m_wake.notify_all();
    // The notify wakes a loop that sleeps; this ends a run in progress at its next block, so the
    // job need not wait for the whole budget.
    m_core->requestStop();
    m_wake.wait(lock, [&] { return job.done; });
}

// Takes no lock itself, so the caller holds m_mutex. The conditions are those serviceDebug acts
// on, and the two must stay in step.
bool Machine::debugWork() const
{
    // A step is a run of the core, so it waits while a flow holds the machine.
    return !m_jobs.empty() || m_haltRequested || (m_stepRequested && m_holds == 0);
}

// Does at most one piece of work per call, jobs before a halt before a step, and returns whether
// it did any. `lock` is held on entry and on return but released around work on the core, so the
// caller must look at shared state afresh afterwards.
bool Machine::serviceDebug(std::unique_lock<std::mutex> &lock)
{
    if (!m_jobs.empty()) {
        DebugJob *job = m_jobs.front();
        m_jobs.pop_front();
        // stepNow takes m_coreMutex first and m_mutex inside it. Waiting for m_coreMutex with
        // m_mutex held would reverse that order and could deadlock.
        lock.unlock();
        {
            std::lock_guard<std::mutex> core(m_coreMutex);
            job->work();
        }
        lock.lock();
        // Set under m_mutex, as the waiter tests it. Once the lock is released the waiter may
        // return and its job is gone, so nothing may touch `job` after this.
        job->done = true;
        m_wake.notify_all();
        return true;
    }
    if (m_haltRequested) {
        m_haltRequested = false;
        const bool quietly = m_haltQuietly;
        m_haltQuietly = false;
        // Something else, such as a breakpoint, may have halted the machine since the request;
        // that stop had its own report.
        if (m_debugHalted)
            return true;
        m_debugHalted = true;
        m_wake.notify_all();
        // A quiet halt comes from attachDebugger, whose return already tells the caller that the
        // machine stands still.
        if (!quietly) {
            lock.unlock();
            reportStop(stopHere(DebugStop::Reason::Halted));
            lock.lock();
        }
        return true;
    }
    if (m_stepRequested && m_holds == 0) {
        m_stepRequested = false;
        // While the instruction runs the step is no longer requested but not finished either;
        // m_stepping marks that interval.
        m_stepping = true;
        lock.unlock();
        stepNow();
        lock.lock();
        m_stepping = false;
        m_wake.notify_all();
        return true;
    }
    return false;
}

// Runs one instruction with inputs, serial data, interrupts and time handled around it, then
// reports exactly one stop. The caller must hold neither m_mutex nor m_coreMutex.
void Machine::stepNow()
{
    DebugStop stop;
    {
        std::lock_guard<std::mutex> core(m_coreMutex);
        // An aborted core is not run again: each further step reports the same fault.
        if (m_aborted) {
            stop.reason = DebugStop::Reason::Fault;
            stop.undefinedInstruction = m_faultUndefined;
        } else {
            {
                // Held only while inputs are taken over, so other threads can still post requests
                // while the instruction runs.
                std::lock_guard<std::mutex> lock(m_mutex);
                applyInputs();
                feedSerial();
            }
            updateInterrupts();
            const Core::Run ran = m_core->step();
            flushSerial();
            advance(ran.cycles);
            if (ran.aborted) {
                m_aborted = true;
                m_faultUndefined = ran.undefined;
                m_events.machineError("the core stopped: " + ran.fault + "; a restart starts the firmware again");
                stop.reason = DebugStop::Reason::Fault;
                stop.undefinedInstruction = ran.undefined;
            } else if (ran.stop == Core::Run::Stop::Watchpoint) {
                stop.reason = DebugStop::Reason::Watchpoint;
                stop.dataAddress = ran.watchAddress;
                stop.watch = ran.watchKind;
            } else {
                // A breakpoint cannot be the cause here, since Core::step ignores them.
                stop.reason = DebugStop::Reason::Step;
            }
            publishTime(0, m_cycles);
        }
        stop.pc = m_core->pc();
    }
    // Reported after both locks are released, so the listener does not hold up threads that need
    // them.
    reportStop(stop);
}

DebugStop Machine::stopHere(DebugStop::Reason reason)
{
    std::lock_guard<std::mutex> core(m_coreMutex);
    DebugStop stop;
    stop.reason = reason;
    stop.pc = m_core->pc();
    // m_faultUndefined counts only for a fault; for other reasons the flag stays false.
    stop.undefinedInstruction = reason == DebugStop::Reason::Fault && m_faultUndefined;
    return stop;
}

// With no debugger attached the stop is dropped, without halting, since nobody could resume the
// machine.
void Machine::haltForDebugger(const DebugStop &stop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_attached)
            return;
        m_debugHalted = true;
        m_wake.notify_all();
    }
    reportStop(stop);
}

void Machine::reportStop(const DebugStop &stop)
{
    // Held during the callback, so detachDebugger cannot finish while one is running and `stopped`
    // is not called on a listener already detached. The callback must therefore not attach or
    // detach.
    std::lock_guard<std::mutex> lock(m_eventsMutex);
    if (m_debugEvents)
        m_debugEvents->stopped(stop);
}

// Accepts one debugger at a time and returns false to a second. On true the machine is halted and
// no stop was reported for it.
bool Machine::attachDebugger(DebugEvents &events)
{
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        if (m_debugEvents)
            return false;
        m_debugEvents = &events;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_attached = true;
    if (m_debugHalted)
        return true;
    if (!m_looping) {
        m_debugHalted = true;
        return true;
    }
    m_haltRequested = true;
    m_haltQuietly = true;
    m_wake.notify_all();
    m_core->requestStop();
    // The loop may end instead of serving the request; the assignment below then makes the halt
    // hold all the same.
    m_wake.wait(lock, [this] { return m_debugHalted || !m_looping; });
    m_debugHalted = true;
    return true;
}

void Machine::detachDebugger()
{
    // Debug points go before the machine is released, so it resumes without their hooks.
    runOnMachine([this] { m_core->clearDebugPoints(); });
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        m_debugEvents = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attached = false;
    m_debugHalted = false;
    m_haltRequested = false;
    m_haltQuietly = false;
    m_stepRequested = false;
    m_wake.notify_all();
}

// Only sets the flag, with no report; a debugger that attaches later finds the machine halted and
// returns at once.
void Machine::haltAtStart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_debugHalted = true;
}

bool Machine::debugHalted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_debugHalted;
}

// A running loop only gets a request and reports from its own thread later. Without a loop, or
// when a waiting step is given up, the stop is reported here on the caller's thread. A machine
// already halted with no step waiting gets no second report.
void Machine::debugInterrupt()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_debugHalted) {
        // A step that waits for a flow to end is given up: the core stands where it was.
        if (!m_stepRequested)
            return;
        m_stepRequested = false;
    } else if (m_looping) {
        m_haltRequested = true;
        // Overrides a quiet halt still pending from an attach, so this one is reported.
        m_haltQuietly = false;
        m_wake.notify_all();
        m_core->requestStop();
        return;
    }
    m_debugHalted = true;
    lock.unlock();
    reportStop(stopHere(DebugStop::Reason::Halted));
}

void Machine::debugContinue()
{
    // Also withdraws a halt or step not yet served, which would otherwise stop the machine again
    // right after it resumes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haltRequested = false;
    m_stepRequested = false;
    m_debugHalted = false;
    m_wake.notify_all();
}

// With a loop running this returns before the instruction has run, and the outcome arrives through
// DebugEvents::stopped. Requests made before the first is served merge into one step. The machine
// stays halted throughout.
void Machine::debugStep()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_debugHalted)
        return;
    if (!m_looping) {
        lock.unlock();
        stepNow();
        return;
    }
    m_stepRequested = true;
    m_wake.notify_all();
}

bool Machine::readDebugRegister(unsigned number, std::uint32_t &value)
{
    bool ok = false;
    runOnMachine([&] { ok = m_core->readRegister(number, value); });
    return ok;
}

bool Machine::writeDebugRegister(unsigned number, std::uint32_t value)
{
    bool ok = false;
    runOnMachine([&] { ok = m_core->writeRegister(number, value); });
    return ok;
}

// `aligned` is a word address. Must run inside runOnMachine, because the block's state changes for
// a moment between the read and the load.
bool Machine::peekRegister(std::uint32_t aligned, std::uint32_t &value)
{
    std::uint32_t offset = 0;
    Peripheral *block = peripheralAt(aligned, offset);
    if (!block)
        return false;
    // A read may change the block (a UART gives up its byte, a port marks itself read): the
    // block's state is put back as it was, so looking changes nothing.
    const std::vector<std::uint8_t> state = block->save();
    const bool answered = block->read(offset, value);
    block->load(state);
    return answered;
}

// Returns how many bytes were read from the start, stopping at the first that cannot be; a short
// count is not an error in itself.
std::size_t Machine::readDebugMemory(std::uint32_t address, std::uint8_t *bytes, std::size_t size)
{
    std::size_t done = 0;
    runOnMachine([&] {
        while (done < size) {
            const std::uint64_t at64 = std::uint64_t(address) + done;
            // Ends at the top of the address space rather than wrapping to 0: from 0xFFFFFFFE at
            // most 2 bytes are read.
            if (at64 > std::numeric_limits<std::uint32_t>::max())
                return;
            const std::uint32_t at = static_cast<std::uint32_t>(at64);
            std::uint64_t left = 0;
            const Region region = regionAt(at, left);
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - done));
            if (region == Region::Memory) {
                if (!m_core->readMemory(at, bytes + done, chunk))
                    return;
                done += chunk;
            } else if (region == Region::Registers) {
                std::uint32_t value = 0;
                if (!peekRegister(at & ~3u, value))
                    return;
                // Picks the byte's little-endian lane: an address ending in 6 has `at & 3` = 2, so
                // bits 16 to 23 are taken.
                bytes[done++] = static_cast<std::uint8_t>(value >> ((at & 3u) * 8));
            } else {
                return;
            }
        }
    });
    return done;
}

bool Machine::writeDebugMemory(std::uint32_t address, const std::uint8_t *bytes, std::size_t size)
{
    if (size == 0)
        return true;
    // Tests the last byte, so 4 bytes at 0xFFFFFFFC pass and 5 do not. The 32-bit sums below
    // cannot wrap after this.
    if (std::uint64_t(address) + size - 1 > std::numeric_limits<std::uint32_t>::max())
        return false;
    bool ok = false;
    runOnMachine([&] {
        // All of it or nothing: every byte must lie in SRAM or on a register that answers.
        for (std::size_t done = 0; done < size;) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(done);
            std::uint64_t left = 0;
            const Region region = regionAt(at, left);
            if (region == Region::Memory) {
                if (!within(at, SRAM_BASE, SRAM_SIZE))
                    return;
                done += static_cast<std::size_t>(std::min<std::uint64_t>(left, size - done));
            } else if (region == Region::Registers) {
                std::uint32_t offset = 0;
                std::uint32_t value = 0;
                // Peeking shows whether the register answers without the side effects of a real
                // read.
                if (!peripheralAt(at & ~3u, offset) || !peekRegister(at & ~3u, value))
                    return;
                done += 1;
            } else {
                return;
            }
        }
        // Relies on the pass above, in the same job, for valid addresses; that is why the block
        // pointer is used unchecked below.
        for (std::size_t done = 0; done < size;) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(done);
            std::uint64_t left = 0;
            if (regionAt(at, left) == Region::Memory) {
                const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - done));
                m_core->writeSram(at, bytes + done, chunk);
                done += chunk;
                continue;
            }
            // The bytes that fall in one register go to it as one write with their mask, as a
            // narrow store of the core's would.
            const std::uint32_t aligned = at & ~3u;
            std::uint32_t value = 0;
            std::uint32_t mask = 0;
            // Four bytes AA BB CC DD at an address ending in 2 become two writes: value 0xBBAA0000
            // with mask 0xFFFF0000, then 0x0000DDCC with mask 0x0000FFFF on the next register.
            while (done < size && ((address + done) & ~3u) == aligned) {
                const unsigned shift = ((address + static_cast<std::uint32_t>(done)) & 3u) * 8;
                value |= std::uint32_t(bytes[done]) << shift;
                mask |= 0xFFu << shift;
                ++done;
            }
            std::uint32_t offset = 0;
            Peripheral *block = peripheralAt(aligned, offset);
            block->write(offset, value, mask);
            if (block != &m_gpio)
                updateInterrupts();
        }
        ok = true;
    });
    return ok;
}

bool Machine::setBreakpoint(std::uint32_t address)
{
    bool ok = false;
    // Goes through a job because the core takes changes to its debug points only between runs; the
    // same holds for the three calls below.
    runOnMachine([&] { ok = m_core->addBreakpoint(address); });
    return ok;
}

void Machine::clearBreakpoint(std::uint32_t address)
{
    runOnMachine([&] { m_core->removeBreakpoint(address); });
}

bool Machine::setWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    bool ok = false;
    runOnMachine([&] { ok = m_core->addWatchpoint(address, length, kind); });
    return ok;
}

void Machine::clearWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    runOnMachine([&] { m_core->removeWatchpoint(address, length, kind); });
}

} // namespace nBoardSim
