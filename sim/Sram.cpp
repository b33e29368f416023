/*
 * Keeps the SRAM bytes in a memory-mapped file inside a temporary folder made for it. The folder
 * name and the mapping are set up together and taken down together under one mutex, so other
 * threads see both or neither. Before a successful create, and after remove, the path and contents
 * are empty and writes are dropped.
 */
#include "sim/Sram.h"

#include "support/MemoryMappedFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace nBoardSim {

Sram::Sram() = default;

Sram::~Sram()
{
    remove();
}

bool Sram::create(std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/BoardSim-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(&pattern[0])) {
        error = "cannot create a folder for the SRAM (" + pattern + "): " + std::strerror(errno);
        return false;
    }
    m_folder = pattern;
    m_file = std::make_unique<nVelmora::MemoryMappedFile>(m_folder + "/SRAM-", SIZE);
    if (!m_file->getViewAddress()) {
        error = "cannot create the SRAM file in " + m_folder;
        m_file.reset();
        ::rmdir(m_folder.c_str());
        m_folder.clear();
        return false;
    }
    return true;
}

void Sram::remove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The path is read before the mapping object goes, and the file is unlinked first because
    // rmdir removes only an empty folder.
    if (m_file) {
        ::unlink(m_file->getPath().c_str());
        m_file.reset();
    }
    if (!m_folder.empty()) {
        ::rmdir(m_folder.c_str());
        m_folder.clear();
    }
}

std::string Sram::path() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file ? m_file->getPath() : std::string();
}

std::vector<std::uint8_t> Sram::contents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return {};
    const auto *bytes = static_cast<const std::uint8_t *>(m_file->getViewAddress());
    return std::vector<std::uint8_t>(bytes, bytes + m_file->getSize());
}

void Sram::setContents(const std::vector<std::uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file)
        return;
    auto *view = static_cast<std::uint8_t *>(m_file->getViewAddress());
    const std::size_t size = m_file->getSize();
    // Longer input is cut at the mapping's size. With 100 bytes for a 65536-byte mapping, 100 are
    // copied and the other 65436 cleared.
    const std::size_t copied = bytes.size() < size ? bytes.size() : size;
    if (copied > 0)
        std::memcpy(view, bytes.data(), copied);
    std::memset(view + copied, 0, size - copied);
}

} // namespace nBoardSim
