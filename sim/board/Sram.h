// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nVelmora {
class MemoryMappedFile;
}

namespace nBoardSim {

// Removes the SRAM folders in `temporaryFolder` that no live BoardSim holds: only folders named
// like ours, owned by this user, not links, and not made in the last `grace` seconds (a BoardSim
// takes its lock just after making its folder). Returns how many it removed.
int reclaimAbandonedSramFolders(const std::string &temporaryFolder, int graceSeconds);

// The board's SRAM as a file-backed shared memory that clients map by path. The file lives in a
// private temporary folder of this process ($TMPDIR/BoardSim-XXXXXX) and goes away with it. The
// process holds a lock on its folder while it lives, so a BoardSim that starts later can tell the
// folders of killed ones from those in use and reclaims them.
class Sram
{
public:
    static constexpr std::uint32_t SIZE = 64 * 1024;

    Sram();
    ~Sram();
    Sram(const Sram &) = delete;
    Sram &operator=(const Sram &) = delete;

    // Reclaims the folders of BoardSim processes that are gone, then makes this one's. False with
    // `error` set when the folder or the file cannot be made.
    bool create(std::string &error);
    // Deletes the file and the folder.
    void remove();
    std::string path() const;
    // The memory itself, SIZE bytes, from create() until remove(); the board's core maps it, so
    // clients see the firmware's variables as they change.
    std::uint8_t *memory() const;
    std::vector<std::uint8_t> contents() const;
    // The SRAM takes `bytes`; what they do not cover is cleared (so empty means all zero).
    void setContents(const std::vector<std::uint8_t> &bytes);

private:
    mutable std::mutex m_mutex; // guards m_folder and m_file
    std::string m_folder;
    int m_folderLock = -1; // the folder, open and locked while this process uses it
    std::unique_ptr<nVelmora::MemoryMappedFile> m_file;
};

} // namespace nBoardSim
