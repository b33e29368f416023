// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/ProcessIdentity.h"

#include "discovery/StringTools.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace nVelmora {

namespace {

const char *const UNKNOWN = "Unknown";

std::string orUnknown(const std::string &text)
{
    return text.empty() ? std::string(UNKNOWN) : text;
}

} // namespace

std::string currentComputerName()
{
    // gethostname need not terminate a name it cuts off; the zeroed last byte, kept out of the
    // size, does.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return UNKNOWN;
    return orUnknown(name);
}

std::string currentUserName()
{
    struct passwd entry;
    struct passwd *found = nullptr;
    // Holds the strings that entry points to, so it must outlive the use of pw_name; if it is too
    // small, the lookup fails and USER is tried.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    const char *user = std::getenv("USER");
    // std::string cannot be built from a null pointer, so an unset USER becomes empty text and
    // then UNKNOWN.
    return orUnknown(user ? user : "");
}

std::string currentExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return UNKNOWN;
    // readlink writes no terminating null, so the returned length marks the end of the path.
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string currentLocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    char text[64] = {};
    if (!::ctime_r(&now, text))
        return UNKNOWN;
    std::string result = text;
    trim(result);
    return orUnknown(result);
}

} // namespace nVelmora
