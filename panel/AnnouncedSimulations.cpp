// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnnouncedSimulations.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "discovery/FileTools.h"
#include "discovery/ProcessIdentity.h"
#include "discovery/SimulationToken.h"
#include "discovery/StringTools.h"

namespace {

// Turns a directory of token files into a sorted list of simulations. A file must pass a name
// prefix test, then a read with validity and version checks, and last, when its token names this
// host, a test that the process runs. Files failing a step are skipped silently, and an unreadable
// directory gives an empty list.
constexpr int REQUIRED_MAJOR_VERSION = 1;

// Signal 0 delivers nothing and only makes the system check existence and permission. The test for
// a positive number comes first because kill takes 0 and negative numbers as process groups.
bool processRuns(qint64 pid)
{
    // EPERM: it runs, under another user.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

QString thisHost()
{
    return QString::fromStdString(nVelmora::currentComputerName());
}

QList<AnnouncedSimulation> announcedSimulations(const QString& tokenDirectory)
{
    const std::string directory = tokenDirectory.toStdString();
    std::vector<std::string> names;
    QList<AnnouncedSimulation> result;
    if (!nVelmora::listDirectory(directory, names))
        return result;
    const QString host = thisHost();
    for (const std::string& name : names) {
        if (!nVelmora::startsWith(name, nVelmora::TOKEN_FILE_PREFIX, true))
            continue;
        nVelmora::SimulationToken token;
        // Directory and name are joined without a separator, so the directory must bring its own
        // final "/".
        if (!nVelmora::readSimulationToken(directory + name, token) || !token.isValid()
            || token.majorVersion() != REQUIRED_MAJOR_VERSION)
            continue;
        AnnouncedSimulation simulation{token.pid(), QString::fromStdString(token.host()),
                                       QString::fromStdString(token.tokenFilePath())};
        if (simulation.host == host && !processRuns(simulation.pid))
            continue;
        result.append(simulation);
    }
    // Process ids can repeat across hosts, so the host name settles ties.
    std::sort(result.begin(), result.end(), [](const AnnouncedSimulation& a, const AnnouncedSimulation& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.host < b.host;
    });
    return result;
}

QList<AnnouncedSimulation> announcedSimulations()
{
    return announcedSimulations(QString::fromStdString(nVelmora::getTokenDirectory()));
}
