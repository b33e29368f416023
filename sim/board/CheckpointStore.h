// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/board/Board.h"
#include "sim/machine/Machine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nBoardSim {

// What a checkpoint keeps of the board: ports, the machine (core, peripherals), simulation time,
// SRAM contents.
struct Checkpoint
{
    BoardState board;
    std::shared_ptr<const MachineSnapshot> machine; // none without firmware
    std::uint64_t timeNs = 0;
    std::vector<std::uint8_t> sram;
    std::int32_t number = 0; // the checkpoint number told to the clients
};

// Checkpoints by name, in memory for the life of the process. Any thread.
class CheckpointStore
{
public:
    // Replaces a checkpoint of the same name.
    void save(const std::string &name, Checkpoint checkpoint);
    std::optional<Checkpoint> find(const std::string &name) const;
    bool contains(const std::string &name) const;
    bool remove(const std::string &name);
    // False when `name` is missing or `newName` is taken.
    bool rename(const std::string &name, const std::string &newName);
    // Names beginning with `prefix`, in name order.
    std::vector<std::string> names(const std::string &prefix = std::string()) const;
    bool empty() const;

private:
    mutable std::mutex m_mutex;                    // guards m_checkpoints
    std::map<std::string, Checkpoint> m_checkpoints;
};

} // namespace nBoardSim
