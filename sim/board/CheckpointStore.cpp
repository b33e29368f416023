// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/CheckpointStore.h"

namespace nBoardSim {

void CheckpointStore::save(const std::string &name, Checkpoint checkpoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkpoints[name] = std::move(checkpoint);
}

// Returns a copy made under the lock, so a restore can go on using it while another thread
// replaces, renames or removes the entry. The machine snapshot is shared through its pointer, not
// duplicated.
std::optional<Checkpoint> CheckpointStore::find(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_checkpoints.find(name);
    if (it == m_checkpoints.end())
        return std::nullopt;
    return it->second;
}

bool CheckpointStore::contains(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkpoints.count(name) > 0;
}

bool CheckpointStore::remove(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkpoints.erase(name) > 0;
}

bool CheckpointStore::rename(const std::string &name, const std::string &newName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_checkpoints.find(name);
    // Renaming a checkpoint to its own name also ends here, since that name is taken.
    if (it == m_checkpoints.end() || m_checkpoints.count(newName) > 0)
        return false;
    // Moved out before the erase, which destroys the entry and ends the iterator's validity.
    Checkpoint moved = std::move(it->second);
    m_checkpoints.erase(it);
    m_checkpoints.emplace(newName, std::move(moved));
    return true;
}

std::vector<std::string> CheckpointStore::names(const std::string &prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto &entry : m_checkpoints) {
        // A name shorter than the prefix compares unequal: "ab" does not match "abc". An empty
        // prefix matches every name.
        if (entry.first.compare(0, prefix.size(), prefix) == 0)
            result.push_back(entry.first);
    }
    return result;
}

bool CheckpointStore::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkpoints.empty();
}

} // namespace nBoardSim
