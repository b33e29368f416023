// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/Sram.h"

#include "support/MemoryMappedFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nBoardSim {

namespace {

// Keeps a memory image in a file inside a private, locked folder, where clients can map it by
// path. Creation first sweeps the temporary folder for leftovers, then makes the folder, locks it
// and maps the file, undoing the earlier steps when a later one fails. The sweep recognises a
// leftover by managing to take the lock that a running owner holds through its open descriptor.
// Removal goes file, folder, lock, and a mutex guards this state between threads.
const char FOLDER_PREFIX[] = "BoardSim-";
constexpr std::size_t FOLDER_SUFFIX_LENGTH = 6; // mkdtemp's XXXXXX
constexpr int RECLAIM_GRACE_SECONDS = 10;

std::string temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The exact length matters as well as the prefix: "BoardSim-a1B2c3" has 9 + 6 characters and
// matches, while "BoardSim-notes" has 14 and is left alone.
bool isSramFolderName(const char *name)
{
    const std::size_t prefix = sizeof FOLDER_PREFIX - 1;
    return std::strncmp(name, FOLDER_PREFIX, prefix) == 0 && std::strlen(name) == prefix + FOLDER_SUFFIX_LENGTH;
}

// Empties and removes one folder, given as an open descriptor: only what is directly in it, and
// links are removed as links. A folder holding anything else stays.
bool removeFolder(int parent, const char *name, int folder)
{
    // closedir also closes the descriptor its stream was made from, so the listing gets a
    // duplicate and `folder` stays open for unlinkat and for the caller.
    const int listing = ::dup(folder);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    while (const struct dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

} // namespace

// Folders that cannot be examined, locked or emptied are passed over without an error; a parent
// that cannot be opened or listed yields 0.
int reclaimAbandonedSramFolders(const std::string &temporaryFolder, int graceSeconds)
{
    const int parent = ::open(temporaryFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return 0;
    const int listing = ::dup(parent);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        ::close(parent);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const struct dirent *entry = ::readdir(entries)) {
        if (!isSramFolderName(entry->d_name))
            continue;
        struct stat named;
        // With 10 seconds of grace and now = 1000, a folder modified at 991 is skipped and one
        // modified at 990 goes on to the lock test.
        if (::fstatat(parent, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != ::geteuid() || named.st_mtime > now - graceSeconds)
            continue;
        const int folder = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        // The name is looked up twice, by fstatat and by openat; equal device and inode numbers
        // show that both reached the same folder.
        struct stat opened;
        // The lock of a live BoardSim keeps its folder; a killed one's lock went with it.
        if (::fstat(folder, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            ::flock(folder, LOCK_EX | LOCK_NB) == 0 && removeFolder(parent, entry->d_name, folder))
            ++removed;
        ::close(folder);
    }
    ::closedir(entries);
    ::close(parent);
    return removed;
}

Sram::Sram() = default;

Sram::~Sram()
{
    remove();
}

bool Sram::create(std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string parent = temporaryFolder();
    reclaimAbandonedSramFolders(parent, RECLAIM_GRACE_SECONDS);
    std::string pattern = parent + "/" + FOLDER_PREFIX + std::string(FOLDER_SUFFIX_LENGTH, 'X');
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real folder
    // name.
    if (!::mkdtemp(&pattern[0])) {
        error = "cannot create a folder for the SRAM (" + pattern + "): " + std::strerror(errno);
        return false;
    }
    m_folder = pattern;
    // The flock lasts as long as this descriptor is open, so it is kept in the object rather than
    // closed here.
    m_folderLock = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_folderLock < 0 || ::flock(m_folderLock, LOCK_EX | LOCK_NB) != 0) {
        // The error text is built before the cleanup calls, which may change errno.
        error = "cannot lock the SRAM folder " + m_folder + ": " + std::strerror(errno);
        if (m_folderLock >= 0)
            ::close(m_folderLock);
        m_folderLock = -1;
        ::rmdir(m_folder.c_str());
        m_folder.clear();
        return false;
    }
    m_file = std::make_unique<nVelmora::MemoryMappedFile>(m_folder + "/SRAM-", SIZE);
    if (!m_file->getViewAddress()) {
        error = "cannot create the SRAM file in " + m_folder;
        m_file.reset();
        ::rmdir(m_folder.c_str());
        m_folder.clear();
        ::close(m_folderLock);
        m_folderLock = -1;
        return false;
    }
    return true;
}

// The file goes first, since rmdir needs an empty folder, and the lock last, so that no other
// process can claim the folder while it is being taken down. Each step checks its own state, so a
// second call, as from the destructor, does nothing.
void Sram::remove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        ::unlink(m_file->getPath().c_str());
        m_file.reset();
    }
    if (!m_folder.empty()) {
        ::rmdir(m_folder.c_str());
        m_folder.clear();
    }
    if (m_folderLock >= 0) {
        ::close(m_folderLock);
        m_folderLock = -1;
    }
}

std::string Sram::path() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file ? m_file->getPath() : std::string();
}

// The mutex covers fetching the pointer, not its later use: callers must stop using it before
// remove().
std::uint8_t *Sram::memory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file ? static_cast<std::uint8_t *>(m_file->getViewAddress()) : nullptr;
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
    // Extra input is cut off and missing input zeroed: 100 bytes into a view of 65536 leave 65436
    // to clear.
    const std::size_t copied = bytes.size() < size ? bytes.size() : size;
    if (copied > 0)
        std::memcpy(view, bytes.data(), copied);
    std::memset(view + copied, 0, size - copied);
}

} // namespace nBoardSim
