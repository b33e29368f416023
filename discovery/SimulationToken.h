// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The token file through which a running simulation announces itself: the in-memory record, the
// token directory, the reader with its validation and the writer.

#include <cstddef>
#include <map>
#include <string>

namespace nVelmora {

constexpr const char *TOKEN_KEY_PID = "pid";
constexpr const char *TOKEN_KEY_MAJOR_VERSION = "majorVersion";
constexpr const char *TOKEN_KEY_MINOR_VERSION = "minorVersion";
constexpr const char *TOKEN_KEY_REGISTRY_SIOR = "registrySIOR";
constexpr const char *TOKEN_KEY_PATH = "path";
constexpr const char *TOKEN_KEY_USER = "user";
constexpr const char *TOKEN_KEY_HOST = "host";
constexpr const char *TOKEN_KEY_START_TIME = "startTime";
constexpr const char *TOKEN_KEY_DESCRIPTION = "description";
constexpr const char *TOKEN_KEY_STARTER_KEY = "starterKey";
constexpr const char *TOKEN_KEY_TYPE = "type";
constexpr const char *TOKEN_KEY_TOKEN_FILE_PATH = "tokenFilePath";

// Every token file name begins with this; readers ignore all other directory entries.
constexpr const char *TOKEN_FILE_PREFIX = "simtoken.";

// Key/value record of one token file, keys in byte order. Not valid until validated.
class SimulationToken
{
public:
    using Entries = std::map<std::string, std::string>;

    // Empty text when the key is absent.
    std::string getValue(const std::string &key) const;
    void setValue(const std::string &key, const std::string &value);
    bool hasKey(const std::string &key) const;
    const Entries &entries() const { return m_entries; }

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }

    std::string tokenFilePath() const { return getValue(TOKEN_KEY_TOKEN_FILE_PATH); }
    std::string path() const { return getValue(TOKEN_KEY_PATH); }
    std::string user() const { return getValue(TOKEN_KEY_USER); }
    std::string host() const { return getValue(TOKEN_KEY_HOST); }
    std::string startTime() const { return getValue(TOKEN_KEY_START_TIME); }
    std::string description() const { return getValue(TOKEN_KEY_DESCRIPTION); }
    std::string starterKey() const { return getValue(TOKEN_KEY_STARTER_KEY); }
    std::string registrySIOR() const { return getValue(TOKEN_KEY_REGISTRY_SIOR); }
    std::string type() const { return getValue(TOKEN_KEY_TYPE); }

    // atoi of the value: 0 for empty or non-numeric text.
    int pid() const;
    int majorVersion() const;
    int minorVersion() const;

private:
    Entries m_entries;
    bool m_valid = false;
};

// $VELMORA_SIMTOKEN_DIR when set and not empty, else the documents folder's
// "Velmora/Simulations"; always ends in "/". Computed afresh on every call.
std::string getTokenDirectory();

// $VELMORA_SIM_STARTER_KEY with every line feed replaced by "--"; empty text when not set.
std::string getStarterKey();

// A token is a few hundred bytes; anything larger is not one, and is not read.
constexpr std::size_t MAX_TOKEN_FILE_SIZE = 64 * 1024;

// Fills token from the file and validates it; "tokenFilePath" becomes filePath. False only when
// the file cannot be opened for reading (also when it is not a regular file). A file larger than
// MAX_TOKEN_FILE_SIZE gives an invalid token without being read.
bool readSimulationToken(const std::string &filePath, SimulationToken &token);

// Sets the valid flag when every required key is present (and, where required, not empty).
void validateSimulationToken(SimulationToken &token);

// "simtoken." + type ("sim" without one) + "." + host + "." + pid.
std::string tokenFileName(const SimulationToken &token);
// ".tmp" + "simtoken." + host + "." + pid: invisible to readers while being written.
std::string temporaryTokenFileName(const SimulationToken &token);

// Publishes token in directory (which ends in "/") by writing a temporary file (mode 0600) and
// renaming it; a missing directory is created (0700).
// Returns the final path, also when the rename failed; empty text when the temporary file could
// not be written. Failures are reported on standard error.
std::string writeSimulationToken(const std::string &directory, const SimulationToken &token);

} // namespace nVelmora
