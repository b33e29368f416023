// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/FileTools.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nVelmora {

namespace {

bool isDirectory(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder()
{
    std::string home = environmentValue("HOME");
    if (!home.empty())
        return home;
    // A service started without HOME still has a home folder in the password database.
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        home = found->pw_dir;
    return home;
}

} // namespace

bool listDirectory(const std::string &directory, std::vector<std::string> &names)
{
    DIR *stream = ::opendir(directory.c_str());
    if (!stream)
        return false;
    std::vector<std::string> found;
    bool complete = true;
    for (;;) {
        errno = 0;
        const struct dirent *entry = ::readdir(stream);
        if (!entry) {
            complete = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            found.push_back(name);
    }
    ::closedir(stream);
    // A listing cut short by an error would make callers miss entries silently.
    if (!complete)
        return false;
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

bool createDirectoryPath(const std::string &path)
{
    std::string directory = path;
    if (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    if (directory.empty())
        return !path.empty() && isDirectory("/");

    const std::string::size_type separator = directory.find_last_of('/');
    if (separator != std::string::npos && separator > 0) {
        const std::string parent = directory.substr(0, separator);
        if (!isDirectory(parent))
            createDirectoryPath(parent); // a failure shows in the mkdir below
    }
    // Only the user may list the folders we make: the token folder's files lead to the user's
    // simulations. chmod, because the umask could take bits from the owner as well.
    if (::mkdir(directory.c_str(), 0700) == 0) {
        ::chmod(directory.c_str(), 0700);
        return true;
    }
    return isDirectory(directory);
}

std::string getHomePath()
{
    std::string documents = environmentValue("XDG_DOCUMENTS_DIR");
    if (documents.empty()) {
        const std::string home = homeFolder();
        if (home.empty())
            return std::string();
        documents = home + (home.back() == '/' ? "" : "/") + "Documents";
    }
    while (documents.size() > 1 && documents.back() == '/')
        documents.pop_back();
    if (!createDirectoryPath(documents))
        return std::string();
    return documents;
}

} // namespace nVelmora
