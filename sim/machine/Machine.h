#pragma once

#include "sim/machine/Core.h"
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
    // release(). Holds nest. Not from the machine's thread (an event handler).
    void hold();
    void release();
    // While held.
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
    // While held or before start().
    std::array<std::uint32_t, 5> pins() const;
    // Runs on the caller's thread, unpaced, until simulated time reaches `timeNs` (a few
    // instructions past it: the core stops between blocks). Instead of start(), for tests and
    // measurements that need the same run every time.
    void runUntil(std::uint64_t timeNs);
    // An enabled interrupt waits for the core.
    bool interruptWaiting() const;
    std::uint64_t timeNs() const;
    bool aborted() const;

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

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    std::array<PendingInput, 5> m_inputs;
    std::deque<std::uint8_t> m_serialIn;
    int m_holds = 0;
    bool m_held = false;
    bool m_stopping = false;
    bool m_woken = false;
    std::thread m_thread;
};

} // namespace nBoardSim
