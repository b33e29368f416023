// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/machine/Core.h"
#include "sim/machine/Debugger.h"
#include "sim/machine/FirmwareImage.h"
#include "sim/machine/Gpio.h"
#include "sim/machine/SystemControl.h"
#include "sim/machine/Timer.h"
#include "sim/machine/Uart.h"
#include "sim/machine/Vic.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nBoardSim {

// What the machine tells its host, on the machine's thread. Keep it short: the core waits.
class MachineEvents
{
public:
    virtual ~MachineEvents() = default;
    // A port's pins changed, in the order the firmware changed them.
    virtual void pinsChanged(unsigned port, std::uint32_t pins) = 0;
    // Bytes the firmware sent on UART 0.
    virtual void serialSent(const std::string &bytes) = 0;
    // A register nothing answers (once per address), or the core stopping on an abort.
    virtual void machineWarning(const std::string &text) = 0;
    virtual void machineError(const std::string &text) = 0;
    // Simulated time: `ns` now, running on at `rate` times real time but not past `limitNs`
    // (rate 0: standing still), until the next call.
    virtual void timePublished(std::uint64_t ns, double rate, std::uint64_t limitNs) = 0;
};

// Everything a checkpoint needs besides SRAM, which the host keeps.
struct MachineSnapshot
{
    std::shared_ptr<uc_context> registers;
    std::vector<std::vector<std::uint8_t>> peripherals;
    std::uint64_t cycles = 0;
    std::uint32_t cycleRemainder = 0;
    bool aborted = false;
    std::string serialOut; // sent by the firmware, not yet handed to the host
};

// The board: core, memory and peripherals, run on a thread of its own. Simulated time is the
// core's cycles at 72 MHz; paced, it follows the wall clock times `speed`; unpaced (speed 0) it
// runs as fast as the host allows. The machine publishes its time to the host, so clients,
// timers and checkpoints all read one clock.
class Machine : private Core::Bus
{
public:
    static constexpr double UNPACED = 0.0;

    // `sram` is the board's SRAM, SRAM_SIZE bytes that outlive the machine.
    Machine(FirmwareImage image, std::uint8_t *sram, double speed, MachineEvents &events);
    ~Machine() override;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Runs on the machine's thread from where powerOn() or restore() left the board.
    void start();
    void stop();

    // Holds the core between blocks: time stands still and no event comes until the matching
    // release(). Holds nest. Not from the machine's thread (an event handler). A core halted for
    // a debugger counts as held already.
    void hold();
    void release();
    // While held. These and powerOn() wait for a debugger's operation in progress.
    MachineSnapshot snapshot() const;
    // False, with the machine as it was, for a snapshot of another machine.
    bool restore(const MachineSnapshot &snapshot);
    // The image loaded again, every peripheral and the core reset, the inputs at `inputs`, time 0.
    // Also before start().
    void powerOn(const std::array<std::uint32_t, 5> &inputs);

    // The board's levels on a port's input pins. Each level is held until the firmware has read
    // the port, so a press and release posted back to back are both seen. Any thread.
    void setInput(unsigned port, std::uint32_t levels);
    // Bytes into UART 0, as many as the bounded queue takes (returned). Any thread.
    std::size_t receiveSerial(const std::string &bytes);
    // All of `bytes` into UART 0, or none when the queue has no room for all of them (false): a
    // client that posts is told to try again instead of losing a part. Any thread.
    bool receiveSerialWhole(const std::string &bytes);
    // While held or before start().
    std::array<std::uint32_t, 5> pins() const;
    // Runs on the caller's thread, unpaced, until simulated time reaches `timeNs` (a few
    // instructions past it: the core stops between blocks). Instead of start(), for tests and
    // measurements that need the same run every time. A debugger is served meanwhile; while it
    // has the core halted, this waits for it.
    void runUntil(std::uint64_t timeNs);
    // An enabled interrupt waits for the core.
    bool interruptWaiting() const;
    std::uint64_t timeNs() const;
    bool aborted() const;

    // Debugging (Debugger.cpp). One debugger at a time hears of every stop of the core through
    // its DebugEvents. While the core is halted for it, the machine stands still as under a
    // hold: simulated time, the timers and the pins wait, inputs queue. Checkpoints, restores and
    // restarts still work and leave it halted. The operations may come from any thread but the
    // machine's and return once done; the machine's thread carries them out between blocks.
    //
    // False when a debugger is attached already. Returns once the core is halted.
    bool attachDebugger(DebugEvents &events);
    // Its breakpoints and watchpoints go and the core runs on.
    void detachDebugger();
    // Before start(): the core stays at reset until a debugger lets it go.
    void haltAtStart();
    bool debugHalted() const;
    // The running core stops soon, told as Halted; nothing happens to a halted core.
    void debugInterrupt();
    void debugContinue();
    // One instruction, told as Step. Interrupts wait for the next continue, so a step stays in
    // the code being stepped.
    void debugStep();
    // By gdb's register numbers (Debugger.h).
    bool readDebugRegister(unsigned number, std::uint32_t &value);
    bool writeDebugRegister(unsigned number, std::uint32_t value);
    // Flash and SRAM, and the registers of the peripheral ranges without the effects of a read
    // (a UART keeps the byte it holds); the number of bytes read before the first that is none of
    // these.
    std::size_t readDebugMemory(std::uint32_t address, std::uint8_t *bytes, std::size_t size);
    // SRAM, and the registers with the effects of a write; nothing when any byte lies elsewhere
    // (flash is read-only, as for the firmware).
    bool writeDebugMemory(std::uint32_t address, const std::uint8_t *bytes, std::size_t size);
    bool setBreakpoint(std::uint32_t address);
    void clearBreakpoint(std::uint32_t address);
    bool setWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void clearWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);

private:
    struct PendingInput
    {
        std::deque<std::uint32_t> levels;
        std::uint64_t appliedAt = 0; // cycles when the current level reached the pins
    };

    void run();
    // After a power-on or restore: nothing waiting, interrupts and time as the board now has them.
    void settle();
    void runSlice(std::unique_lock<std::mutex> &lock);
    void executeSlice(std::uint64_t limit);
    void sleepUntilEvent(std::unique_lock<std::mutex> &lock);
    void advance(std::uint64_t cycles);
    std::uint64_t cyclesToNextEvent() const;
    void applyInputs();
    void feedSerial();
    void updateInterrupts();
    bool wantsToRun() const;
    // Debugging (Debugger.cpp).
    struct DebugJob
    {
        std::function<void()> work;
        bool done = false;
    };
    void runOnMachine(const std::function<void()> &work);
    // With m_mutex held: something for the machine's thread to do for the debugger.
    bool debugWork() const;
    // Does one such thing (the lock is let go meanwhile); false when there was none.
    bool serviceDebug(std::unique_lock<std::mutex> &lock);
    void stepNow();
    void haltForDebugger(const DebugStop &stop);
    DebugStop stopHere(DebugStop::Reason reason);
    void reportStop(const DebugStop &stop);
    bool peekRegister(std::uint32_t aligned, std::uint32_t &value);
    void flushSerial();
    void publishTime(double rate, std::uint64_t limitCycles);
    // Pacing: the wall clock's line through (m_anchorReal, m_anchorCycles) at the speed.
    void anchor();
    void anchorAt(std::chrono::steady_clock::time_point real);
    std::chrono::steady_clock::time_point realTimeOf(std::uint64_t cycles) const;
    std::chrono::steady_clock::time_point realTimeOf(std::uint64_t cycles, double rate) const;
    std::uint64_t lineCycles(std::chrono::steady_clock::time_point real) const;
    std::uint64_t lineCycles(std::chrono::steady_clock::time_point real, double rate) const;

    std::uint32_t busRead(std::uint32_t address, unsigned size) override;
    void busWrite(std::uint32_t address, unsigned size, std::uint32_t value) override;
    Peripheral *peripheralAt(std::uint32_t address, std::uint32_t &offset);
    void warnOnce(std::uint32_t address, bool write);

    const FirmwareImage m_image;
    std::uint8_t *const m_sram;
    const double m_speed;
    MachineEvents &m_events;

    Gpio m_gpio;
    Timer m_timer0, m_timer1;
    Uart m_uart;
    Vic m_vic;
    SystemControl m_sysctl;
    std::unique_ptr<Core> m_core;

    // Machine thread only, or while held.
    std::uint64_t m_cycles = 0;
    std::uint32_t m_cycleRemainder = 0; // core cycles towards the next peripheral clock tick
    bool m_aborted = false;
    std::set<std::uint32_t> m_warned;
    std::string m_serialOut;
    std::chrono::steady_clock::time_point m_anchorReal;
    std::uint64_t m_anchorCycles = 0;
    bool m_faultUndefined = false; // the abort was an undefined instruction

    // Taken by whatever touches the core and peripherals while the machine's thread is parked:
    // a debugger's operation on that thread, and snapshot(), restore(), powerOn() and pins() on
    // the thread of a flow that holds the machine.
    mutable std::mutex m_coreMutex;
    std::mutex m_eventsMutex; // guards m_debugEvents, so a detach waits for a report in progress
    DebugEvents *m_debugEvents = nullptr;

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::array<PendingInput, 5> m_inputs;
    std::deque<std::uint8_t> m_serialIn;
    int m_holds = 0;
    bool m_held = false;
    bool m_stopping = false;
    bool m_woken = false;
    std::thread m_thread;
    // Debugging.
    bool m_looping = false; // a thread runs the machine's loop (start() or runUntil())
    std::thread::id m_loopThread;
    std::deque<DebugJob *> m_jobs;
    bool m_attached = false;
    bool m_debugHalted = false;
    bool m_haltRequested = false;
    bool m_haltQuietly = false; // an attach's halt, which the debugger waits for rather than hears
    bool m_stepRequested = false;
    bool m_stepping = false;
};

} // namespace nBoardSim
