// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/SimulationToken.h"

#include "discovery/FileTools.h"
#include "discovery/StringTools.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nVelmora {

namespace {

const char *const TOKEN_DIRECTORY_VARIABLE = "VELMORA_SIMTOKEN_DIR";
const char *const STARTER_KEY_VARIABLE = "VELMORA_SIM_STARTER_KEY";
const char *const TOKEN_SUBDIRECTORY = "/Velmora/Simulations/";
const char *const DEFAULT_TYPE = "sim";
const char *const TEMPORARY_PREFIX = ".tmp";
const char *const ENTRY_SEPARATOR = " = ";

const char *const REQUIRED_NOT_EMPTY[] = {TOKEN_KEY_PID,          TOKEN_KEY_MAJOR_VERSION,
                                          TOKEN_KEY_MINOR_VERSION, TOKEN_KEY_REGISTRY_SIOR,
                                          TOKEN_KEY_PATH,          TOKEN_KEY_USER,
                                          TOKEN_KEY_HOST,          TOKEN_KEY_START_TIME};
const char *const REQUIRED_PRESENT[] = {TOKEN_KEY_DESCRIPTION, TOKEN_KEY_STARTER_KEY};

std::string replaceLineBreaks(const std::string &text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r')
            result += "--";
        else
            result += c;
    }
    return result;
}

// A key the reader would give back differently cannot go into a file.
bool isStorableKey(const std::string &key)
{
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos)
        return false;
    std::string trimmed = key;
    trim(trimmed);
    return trimmed == key;
}

// One "key = value" line per entry in key order. The reader adds "tokenFilePath" itself.
std::string formatEntries(const SimulationToken &token)
{
    std::string text;
    for (const auto &[key, value] : token.entries()) {
        if (key == TOKEN_KEY_TOKEN_FILE_PATH)
            continue;
        if (!isStorableKey(key)) {
            std::fprintf(stderr, "ERROR: simulation token key \"%s\" cannot be stored; entry left out\n",
                         key.c_str());
            continue;
        }
        // A line break inside a value would end the entry early and could forge further keys.
        text += key + ENTRY_SEPARATOR + replaceLineBreaks(value) + "\n";
    }
    return text;
}

bool writeAll(int fd, const std::string &text)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void reportStoreFailure(const std::string &temporaryPath)
{
    std::fprintf(stderr, "ERROR: unable to store simulation token in %s\n", temporaryPath.c_str());
}

// Applies one line of a token file; false when the line ends the reading.
bool applyLine(std::string line, SimulationToken &token)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return true;
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    trim(key);
    trim(value);
    token.setValue(key, value);
    return true;
}

} // namespace

std::string SimulationToken::getValue(const std::string &key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? std::string() : it->second;
}

void SimulationToken::setValue(const std::string &key, const std::string &value)
{
    m_entries[key] = value;
}

bool SimulationToken::hasKey(const std::string &key) const
{
    return m_entries.count(key) != 0;
}

int SimulationToken::pid() const
{
    return std::atoi(getValue(TOKEN_KEY_PID).c_str());
}

int SimulationToken::majorVersion() const
{
    return std::atoi(getValue(TOKEN_KEY_MAJOR_VERSION).c_str());
}

int SimulationToken::minorVersion() const
{
    return std::atoi(getValue(TOKEN_KEY_MINOR_VERSION).c_str());
}

std::string getTokenDirectory()
{
    const char *configured = std::getenv(TOKEN_DIRECTORY_VARIABLE);
    if (configured && *configured) {
        std::string directory = configured;
        if (directory.back() != '/')
            directory += '/';
        return directory;
    }
    const std::string home = getHomePath();
    if (home.empty())
        std::fputs("Error: getHomePath() failed!\n", stderr);
    return home + TOKEN_SUBDIRECTORY;
}

std::string getStarterKey()
{
    const char *value = std::getenv(STARTER_KEY_VARIABLE);
    if (!value)
        return std::string();
    std::string key;
    for (const char *c = value; *c; ++c) {
        if (*c == '\n')
            key += "--";
        else
            key += *c;
    }
    return key;
}

bool readSimulationToken(const std::string &filePath, SimulationToken &token)
{
    // Non-blocking open: a FIFO named like a token must not stall a scan.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // One byte more than allowed is read, so a file that grew since fstat is still caught.
    std::string text;
    if (static_cast<std::uint64_t>(info.st_size) <= MAX_TOKEN_FILE_SIZE) {
        text.resize(MAX_TOKEN_FILE_SIZE + 1);
        std::size_t length = 0;
        while (length < text.size()) {
            const ssize_t got = ::read(fd, &text[length], text.size() - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += static_cast<std::size_t>(got);
        }
        text.resize(length);
    }
    ::close(fd);
    if (static_cast<std::uint64_t>(info.st_size) > MAX_TOKEN_FILE_SIZE || text.size() > MAX_TOKEN_FILE_SIZE) {
        token.setValid(false);
        token.setValue(TOKEN_KEY_TOKEN_FILE_PATH, filePath);
        return true;
    }
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        if (!applyLine(text.substr(lineStart, lineEnd - lineStart), token))
            break;
        lineStart = lineEnd;
    }

    validateSimulationToken(token);
    token.setValue(TOKEN_KEY_TOKEN_FILE_PATH, filePath);
    return true;
}

void validateSimulationToken(SimulationToken &token)
{
    for (const char *key : REQUIRED_NOT_EMPTY) {
        if (token.getValue(key).empty()) {
            token.setValid(false);
            return;
        }
    }
    for (const char *key : REQUIRED_PRESENT) {
        if (!token.hasKey(key)) {
            token.setValid(false);
            return;
        }
    }
    token.setValid(true);
}

std::string tokenFileName(const SimulationToken &token)
{
    const std::string type = token.type().empty() ? std::string(DEFAULT_TYPE) : token.type();
    return TOKEN_FILE_PREFIX + type + "." + token.host() + "." + token.getValue(TOKEN_KEY_PID);
}

std::string temporaryTokenFileName(const SimulationToken &token)
{
    return std::string(TEMPORARY_PREFIX) + TOKEN_FILE_PREFIX + token.host() + "." +
           token.getValue(TOKEN_KEY_PID);
}

std::string writeSimulationToken(const std::string &directory, const SimulationToken &token)
{
    createDirectoryPath(directory); // a failure shows when the file is opened

    const std::string temporaryPath = directory + temporaryTokenFileName(token);
    // O_NOFOLLOW: a link planted under the temporary name must not redirect the write.
    const int fd =
        ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reportStoreFailure(temporaryPath);
        return std::string();
    }
    // The broker address in it lets whoever reads it drive the simulation: owner only, whatever
    // the umask (and also when an old temporary file of another mode was reused).
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd, formatEntries(token));
    const bool closed = ::close(fd) == 0;
    // A truncated token would be read as a valid-looking but wrong one; publish nothing instead.
    if (!written || !closed) {
        reportStoreFailure(temporaryPath);
        ::unlink(temporaryPath.c_str());
        return std::string();
    }

    const std::string finalPath = directory + tokenFileName(token);
    ::unlink(finalPath.c_str()); // a failure shows in the rename
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        std::fprintf(stderr, "ERROR: unable to move %s to %s\n", temporaryPath.c_str(),
                     finalPath.c_str());
        ::unlink(temporaryPath.c_str());
    }
    return finalPath;
}

} // namespace nVelmora
