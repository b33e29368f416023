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

// The board's SRAM as a file-backed shared memory that clients map by path. The file lives in a
// private temporary folder of this process and goes away with it.
class Sram
{
public:
    static constexpr std::uint32_t SIZE = 64 * 1024;

    Sram();
    ~Sram();
    Sram(const Sram &) = delete;
    Sram &operator=(const Sram &) = delete;

    // False with `error` set when the folder or the file cannot be made.
    bool create(std::string &error);
    // Deletes the file and the folder.
    void remove();
    std::string path() const;
    std::vector<std::uint8_t> contents() const;
    // The SRAM takes `bytes`; what they do not cover is cleared (so empty means all zero).
    void setContents(const std::vector<std::uint8_t> &bytes);

private:
    mutable std::mutex m_mutex; // guards m_folder and m_file
    std::string m_folder;
    std::unique_ptr<nVelmora::MemoryMappedFile> m_file;
};

} // namespace nBoardSim
