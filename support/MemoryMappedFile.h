// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nVelmora {

// Writes the system's text for the calling thread's errno and a line end on standard output;
// nothing when the system has no text for that code.
void printLastSystemError();

// Maps a whole file for reading and writing, shared with every other process that maps it.
// Construction never throws: failures are written on standard output ("Vmem error ...") and
// leave getViewAddress() null. No lock: users coordinate access to the shared bytes themselves;
// construction and destruction belong to one thread.
class MemoryMappedFile
{
public:
    class IOException : public std::runtime_error
    {
    public:
        explicit IOException(const std::string &message) : std::runtime_error(message) {}
        std::string getMessage() const { return what(); }
    };

    // Maps an existing file with its current size.
    explicit MemoryMappedFile(const std::string &path);
    // Creates a new file named pathPrefix followed by six unique characters, sized `size` bytes,
    // and maps it. The name is chosen and the file created in one step (mkstemp).
    MemoryMappedFile(const std::string &pathPrefix, std::uint32_t size);
    // Unmaps and closes; the file stays on disk.
    ~MemoryMappedFile();

    MemoryMappedFile(const MemoryMappedFile &) = delete;
    MemoryMappedFile &operator=(const MemoryMappedFile &) = delete;

    void *getViewAddress() const { return m_view; }
    std::uint32_t getSize() const { return m_size; }
    const std::string &getPath() const { return m_path; }

    // Removes the file from the file system; throws IOException when that fails.
    void unlink();

private:
    void openExisting();
    void createTemporary();
    void createMapping();
    void mapView();

    std::string m_path;
    std::uint32_t m_size = 0;
    int m_fd = -1;          // the open file, or -1
    bool m_mapped = false;  // the file is sized for the view (the mapping step succeeded)
    void *m_view = nullptr; // start of the mapped view, or null
};

} // namespace nVelmora
