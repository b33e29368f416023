#include "discovery/SimulationTokenList.h"

#include "discovery/CorbaCall.h"
#include "discovery/FileTools.h"
#include "discovery/GenericException.h"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"
#include "discovery/StringTools.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nVelmora {

namespace {

constexpr std::uint32_t PROBE_TIMEOUT_MS = 2000;
// About one token in (entries / SAMPLING_DIVISOR + 1) is probed per scan.
constexpr std::size_t SAMPLING_DIVISOR = 10;

// Which token of each group of d+1 is probed in the next scan; shared by every list of the
// process and moved on by one per scan, so each token's turn comes once in d+1 scans.
int g_samplingPhase = 0;
std::atomic<std::uint64_t> g_probes{0};

// Every failure, an unconvertible SIOR included, counts as gone; a call time-out does not.
bool registryAnswers(const std::string &registrySior)
{
    ++g_probes;
    bool alive = false;
    nCorbaTransportLayer::runRemoteCall([&] { alive = isSiorAlive(registrySior, PROBE_TIMEOUT_MS); });
    return alive;
}

struct FileIdentity
{
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// lstat: a link is never taken for the file it points at.
FileIdentity identityOf(const std::string &path)
{
    FileIdentity identity;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        identity.regular = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

// Deletes only the regular file that was read: not a link, not a folder, and not a newer token
// that a simulation published under the same name since.
void deleteTokenFile(const std::string &path, const FileIdentity &read)
{
    if (!read.regular)
        return;
    const FileIdentity now = identityOf(path);
    if (now.regular && now.device == read.device && now.inode == read.inode)
        ::unlink(path.c_str());
}

std::unique_ptr<SimulationTokenList> scannedList(const std::string &type, const std::string &starterKey)
{
    std::unique_ptr<SimulationTokenList> list =
        type.empty() ? std::make_unique<SimulationTokenList>(1, 0u)
                     : std::make_unique<SimulationTokenList>(1, 0u, type);
    list->refresh(starterKey);
    return list;
}

} // namespace

SimulationTokenList::SimulationTokenList(int requiredMajorVersion, std::uint32_t minimumMinorVersion)
    : m_requiredMajorVersion(requiredMajorVersion), m_minimumMinorVersion(minimumMinorVersion),
      m_typeFilter(false)
{
}

SimulationTokenList::SimulationTokenList(int requiredMajorVersion, std::uint32_t minimumMinorVersion,
                                         const std::string &type)
    : m_requiredMajorVersion(requiredMajorVersion), m_minimumMinorVersion(minimumMinorVersion),
      m_typeFilter(true), m_type(type)
{
}

void SimulationTokenList::refresh(const std::string &starterKey)
{
    m_tokens.clear();
    const std::string key = starterKey.empty() ? getStarterKey() : starterKey;
    const std::string directory = getTokenDirectory();
    std::vector<std::string> names;
    if (!listDirectory(directory, names))
        return;

    const int d = static_cast<int>(names.size() / SAMPLING_DIVISOR);
    g_samplingPhase = d == 0 ? 0 : (g_samplingPhase + 1) % (d + 1);
    int countdown = g_samplingPhase;

    // Without a broker every probe would fail and live simulations would lose their tokens.
    startMiddleware();

    for (const std::string &name : names) {
        if (!startsWith(name, TOKEN_FILE_PREFIX, true))
            continue;
        const std::string path = directory + name;
        const FileIdentity read = identityOf(path);
        SimulationToken token;
        if (!readSimulationToken(path, token))
            continue;

        const bool probe = (!key.empty() && key == token.starterKey()) || countdown == 0;
        const bool alive = token.isValid() && (!probe || registryAnswers(token.registrySIOR()));
        if (!alive)
            deleteTokenFile(path, read);
        else if (accepts(token))
            m_tokens.push_back(std::move(token));

        countdown = countdown == 0 ? d : countdown - 1;
    }
}

bool SimulationTokenList::accepts(const SimulationToken &token) const
{
    if (token.majorVersion() != m_requiredMajorVersion)
        return false;
    // A negative minor version reads as a large unsigned number.
    if (static_cast<std::uint32_t>(token.minorVersion()) < m_minimumMinorVersion)
        return false;
    return !m_typeFilter || token.type() == m_type;
}

unsigned SimulationTokenList::count() const
{
    return static_cast<unsigned>(m_tokens.size());
}

std::string SimulationTokenList::getValue(unsigned index, const std::string &key) const
{
    return index < m_tokens.size() ? m_tokens[index].getValue(key) : std::string();
}

bool SimulationTokenList::isServiceAvailable(unsigned index, const std::string &name) const
{
    return index < m_tokens.size() && nVelmora::isServiceAvailable(m_tokens[index].registrySIOR(), name);
}

CORBA::Object_ptr SimulationTokenList::lookupService(unsigned index, const std::string &name) const
{
    if (index >= m_tokens.size())
        return CORBA::Object::_nil();
    return nVelmora::lookupService(m_tokens[index].registrySIOR(), name);
}

bool SimulationTokenList::collectServiceNames(unsigned index, std::vector<std::string> &names) const
{
    return index < m_tokens.size() && nVelmora::collectServiceNames(m_tokens[index].registrySIOR(), names);
}

void SimulationTokenList::remove(unsigned index)
{
    if (index < m_tokens.size())
        m_tokens.erase(m_tokens.begin() + index);
}

std::uint64_t SimulationTokenList::probeCount()
{
    return g_probes;
}

std::string findRegistryByStarterKey(const std::string &starterKey, const std::string &type)
{
    const std::unique_ptr<SimulationTokenList> list = scannedList(type, starterKey);
    std::string found;
    bool seen = false;
    for (unsigned i = 0; i < list->count(); ++i) {
        if (list->getValue(i, TOKEN_KEY_STARTER_KEY) != starterKey)
            continue;
        if (seen)
            throw GenericException("Multiple token files with the same starter key found.");
        seen = true;
        found = list->getValue(i, TOKEN_KEY_REGISTRY_SIOR);
    }
    return found;
}

std::string findRegistryByHostAndPid(const std::string &host, int pid, const std::string &type)
{
    const std::unique_ptr<SimulationTokenList> list = scannedList(type, std::string());
    for (unsigned i = 0; i < list->count(); ++i) {
        if (std::atoi(list->getValue(i, TOKEN_KEY_PID).c_str()) == pid &&
            list->getValue(i, TOKEN_KEY_HOST) == host)
            return list->getValue(i, TOKEN_KEY_REGISTRY_SIOR);
    }
    return std::string();
}

} // namespace nVelmora
