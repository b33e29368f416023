// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A machine on page-aligned SRAM with every event it reports recorded, for the tests that run
// firmware images on it.

#include "sim/machine/Machine.h"
#include "sim/machine/MemoryMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace nBoardSim::machinetest {


// Nanoseconds in a millisecond, the unit of the machine's time: 30 * MS + MS / 2 is 30.5 ms.
constexpr std::uint64_t MS = 1000000;
// One level word per port, as powerOn takes them. Port 0 has bits 6 and 7 low and everything else
// is high.
constexpr std::array<std::uint32_t, 5> IDLE_INPUTS = {0xFFFFFF3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// Once a machine is started, its reports may come from another thread, so each callback takes
// m_mutex. A test reading the fields meanwhile needs the lock too: waitFor holds it for its
// predicate and valuesOf takes it itself.
class Recorder : public MachineEvents
{
public:
    void pinsChanged(unsigned port, std::uint32_t pins) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changes.emplace_back(port, pins);
        m_changed.notify_all();
    }
    void serialSent(const std::string &bytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        serial += bytes;
        m_changed.notify_all();
    }
    // Wakes no waiter, unlike the pin, serial and time reports, so a waitFor on warnings or errors
    // would look again only at the next of those or at the deadline.
    void machineWarning(const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        warnings.push_back(text);
    }
    void machineError(const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        errors.push_back(text);
    }
    void timePublished(std::uint64_t ns, double, std::uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timeNs = ns;
        m_changed.notify_all();
    }

    // Waits, with a deadline, until `done` holds under the recorder's lock.
    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate runs with m_mutex held, so it must read the fields directly: calling
        // valuesOf from it would lock the mutex twice. The result is false if the predicate still
        // fails at the deadline.
        return m_changed.wait_for(lock, deadline, done);
    }
    std::vector<std::uint32_t> valuesOf(unsigned port)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::uint32_t> values;
        for (const auto &change : changes) {
            if (change.first == port)
                values.push_back(change.second);
        }
        return values;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<unsigned, std::uint32_t>> changes;
    std::string serial;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::uint64_t timeNs = 0;
};

class MachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unicorn maps the SRAM in place, so it must be whole pages, as BoardSim's shared file is.
        void *memory = ::mmap(nullptr, SRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap signals failure with MAP_FAILED, not with a null pointer.
        ASSERT_NE(memory, MAP_FAILED);
        m_sram = static_cast<std::uint8_t *>(memory);
    }
    void TearDown() override
    {
        // The machine works on m_sram, so it has to be gone before the pages are unmapped.
        machine.reset();
        ::munmap(m_sram, SRAM_SIZE);
    }

    // `name` is an image of the test images' folder, or a path.
    void boot(const std::string &name, double speed = Machine::UNPACED)
    {
        // Without a slash, "timers" becomes MACHINE_IMAGES_DIR/timers.elf; with one, the name is
        // used unchanged.
        const std::string path = name.find('/') != std::string::npos ? name : std::string(MACHINE_IMAGES_DIR) + "/" + name + ".elf";
        const ImageLoad load = loadFirmwareImage(path);
        ASSERT_TRUE(load.ok) << load.error;
        machine = std::make_unique<Machine>(load.image, m_sram, speed, events);
        machine->powerOn(IDLE_INPUTS);
    }
    // Reads the SRAM directly rather than through the machine. The address is not checked: all
    // four bytes must lie within the SRAM.
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value;
        std::memcpy(&value, m_sram + (address - SRAM_BASE), sizeof value);
        return value;
    }
    // A copy of its own, which stays as it was while the machine runs on.
    std::vector<std::uint8_t> sramCopy() const { return std::vector<std::uint8_t>(m_sram, m_sram + SRAM_SIZE); }

    Recorder events;
    std::unique_ptr<Machine> machine;
    std::uint8_t *m_sram = nullptr;
};

} // namespace nBoardSim::machinetest
