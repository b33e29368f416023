// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MemoryMappedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nVelmora {

namespace {

std::string errorText(int code)
{
    char buffer[256];
    // GNU strerror_r: the text may or may not be placed in buffer.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

// The system's text for an error code, or empty when the system has none.
std::string systemErrorText(int code)
{
    if (!strerrordesc_np(code))
        return std::string();
    return errorText(code);
}

void printSystemError(int code)
{
    const std::string text = systemErrorText(code);
    if (text.empty())
        return;
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// One whole line per call, so lines of other threads never interleave with it.
void writeLine(std::FILE *stream, const std::string &text, const std::string &path)
{
    const std::string line = text + path + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace

void printLastSystemError()
{
    printSystemError(errno);
}

MemoryMappedFile::MemoryMappedFile(const std::string &path) : m_path(path)
{
    openExisting();
    createMapping();
    mapView();
}

MemoryMappedFile::MemoryMappedFile(const std::string &pathPrefix, std::uint32_t size)
    : m_path(pathPrefix + "XXXXXX"), m_size(size)
{
    createTemporary();
    createMapping();
    mapView();
}

MemoryMappedFile::~MemoryMappedFile()
{
    if (m_view && ::munmap(m_view, m_size) != 0) {
        const int error = errno;
        writeLine(stderr, "ERROR: Could not munmap file: ", m_path);
        printSystemError(error);
    }
    m_view = nullptr;
    // The mapping is the sized file itself here; there is no separate handle that could fail to close.
    m_mapped = false;
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        const int error = errno;
        writeLine(stderr, "ERROR: Could not close file: ", m_path);
        printSystemError(error);
    }
    m_fd = -1;
}

void MemoryMappedFile::openExisting()
{
    // A path with a byte 0 would silently open a shorter path.
    if (m_path.find('\0') != std::string::npos) {
        errno = EINVAL;
    } else {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (m_fd < 0) {
        const int error = errno;
        printSystemError(error);
        writeLine(stdout, "Vmem error in creating file - ", m_path);
    }
}

void MemoryMappedFile::createTemporary()
{
    // mkstemp picks the name and creates the file in one step, so nobody can take the name in between.
    if (m_path.find('\0') != std::string::npos) {
        errno = EINVAL;
    } else {
        std::vector<char> name(m_path.begin(), m_path.end());
        name.push_back('\0');
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            m_path.assign(name.data());
    }
    if (m_fd < 0) {
        const int error = errno;
        printSystemError(error);
        writeLine(stdout, "Vmem error in creating file - ", m_path);
    }
}

void MemoryMappedFile::createMapping()
{
    int error = 0;
    if (m_fd < 0) {
        // Without a file there is nothing to map; no anonymous memory stands in for it.
        error = EBADF;
    } else if (m_size != 0) {
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
            error = errno;
    } else {
        struct stat status;
        if (::fstat(m_fd, &status) != 0)
            error = errno;
        else if (status.st_size == 0)
            error = EINVAL; // an empty file has nothing to map
        else if (static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::uint32_t>::max())
            error = EFBIG; // the size would not fit; mapping only a part would be a silent wrong result
        else
            m_size = static_cast<std::uint32_t>(status.st_size);
    }
    if (error != 0) {
        printSystemError(error);
        writeLine(stdout, "Vmem error in creating  Map file - ", m_path);
        return;
    }
    m_mapped = true;
}

void MemoryMappedFile::mapView()
{
    if (!m_mapped)
        return; // already reported by the mapping step
    void *view = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        m_mapped = false;
        printSystemError(error);
        return;
    }
    m_view = view;
}

void MemoryMappedFile::unlink()
{
    // A path with a byte 0 would remove a different, shorter path.
    const int error = m_path.find('\0') != std::string::npos ? EINVAL
                      : ::unlink(m_path.c_str()) != 0     ? errno
                                                          : 0;
    if (error != 0)
        throw IOException("Could not unlink file: " + m_path + " --> " + errorText(error));
}

} // namespace nVelmora
