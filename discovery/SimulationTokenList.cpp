// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/SimulationTokenList.h"

#include "discovery/CorbaCall.h"
#include "discovery/FileTools.h"
#include "discovery/GenericException.h"
#include "discovery/Middleware.h"
#include "discovery/RegistryProbe.h"
#include "discovery/ServiceRegistryClient.h"
#include "discovery/StringTools.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nVelmora {

namespace {

// About one token in (entries / SAMPLING_DIVISOR + 1) is probed per scan.
constexpr std::size_t SAMPLING_DIVISOR = 10;

// Which token of each group of d+1 is probed in the next scan; shared by every list of the
// process and moved on by one per scan, so each token's turn comes once in d+1 scans.
int g_samplingPhase = 0;

struct FileIdentity
{
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {0, 0}; // when the simulation published the token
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
        identity.modified = info.st_mtim;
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

bool newer(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A token read in a scan, waiting for the answers of its registry.
struct Candidate
{
    SimulationToken token;
    std::string path;
    FileIdentity read;
    bool wanted = false;   // of the version and type the list keeps
    int question = -1;     // index of its registry question; -1 when none is needed
};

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

void SimulationTokenList::requireService(const std::string &name)
{
    m_requiredService = name;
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

    std::vector<Candidate> candidates;
    std::vector<RegistryQuestion> questions;
    for (const std::string &name : names) {
        if (!startsWith(name, TOKEN_FILE_PREFIX, true))
            continue;
        Candidate candidate;
        candidate.path = directory + name;
        candidate.read = identityOf(candidate.path);
        if (!readSimulationToken(candidate.path, candidate.token))
            continue;
        const bool probe = (!key.empty() && key == candidate.token.starterKey()) || countdown == 0;
        countdown = countdown == 0 ? d : countdown - 1;

        if (!candidate.token.isValid()) {
            deleteTokenFile(candidate.path, candidate.read);
            continue;
        }
        candidate.wanted = accepts(candidate.token);
        const bool askService = candidate.wanted && !m_requiredService.empty();
        if (probe || askService) {
            candidate.question = static_cast<int>(questions.size());
            questions.push_back({candidate.token.registrySIOR(), probe, askService ? m_requiredService : std::string(),
                                 candidate.token.host(), candidate.token.pid()});
        }
        if (candidate.wanted || probe)
            candidates.push_back(std::move(candidate));
    }

    const std::vector<RegistryAnswer> answers = askRegistries(questions);
    for (Candidate &candidate : candidates) {
        if (candidate.question >= 0) {
            const RegistryAnswer &answer = answers[static_cast<std::size_t>(candidate.question)];
            if (answer.gone) {
                deleteTokenFile(candidate.path, candidate.read);
                continue;
            }
            // Too slow is not gone: the token stays for the next scan, the simulation off the list.
            if (answer.silent || (!m_requiredService.empty() && !answer.offers))
                continue;
        }
        if (candidate.wanted)
            m_tokens.push_back({std::move(candidate.token), candidate.read.modified});
    }
    // The most recently published token first, so "the first simulation" is a stable choice.
    std::stable_sort(m_tokens.begin(), m_tokens.end(),
                     [](const Entry &a, const Entry &b) { return newer(a.published, b.published); });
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
    return index < m_tokens.size() ? m_tokens[index].token.getValue(key) : std::string();
}

bool SimulationTokenList::isServiceAvailable(unsigned index, const std::string &name) const
{
    return index < m_tokens.size() && nVelmora::isServiceAvailable(m_tokens[index].token.registrySIOR(), name);
}

CORBA::Object_ptr SimulationTokenList::lookupService(unsigned index, const std::string &name) const
{
    if (index >= m_tokens.size())
        return CORBA::Object::_nil();
    return nVelmora::lookupService(m_tokens[index].token.registrySIOR(), name);
}

bool SimulationTokenList::collectServiceNames(unsigned index, std::vector<std::string> &names) const
{
    return index < m_tokens.size() && nVelmora::collectServiceNames(m_tokens[index].token.registrySIOR(), names);
}

void SimulationTokenList::remove(unsigned index)
{
    if (index < m_tokens.size())
        m_tokens.erase(m_tokens.begin() + index);
}

std::uint64_t SimulationTokenList::probeCount()
{
    return registryProbeCount();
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
