// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SimulationListing.h"

#include "discovery/Middleware.h"
#include "discovery/SimulationToken.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace ctl {

// Works in two passes: it collects the names of the token files, then reads and probes each one.
// Without any such file it returns before the middleware is started.
std::vector<ListedSimulation> listSimulations(unsigned timeoutMs)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    // With an error code the directory calls report instead of throwing, so a missing or
    // unreadable directory ends the loop and gives an empty list.
    std::error_code error;
    for (fs::directory_iterator it(nVelmora::getTokenDirectory(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        if (name.rfind(nVelmora::TOKEN_FILE_PREFIX, 0) == 0 && it->is_regular_file(error))
            files.push_back(it->path().string());
    }
    // Directory iteration has no defined order; sorting keeps the output the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty())
        return {};
    nVelmora::startMiddleware();
    std::vector<ListedSimulation> simulations;
    for (const std::string &file : files) {
        nVelmora::SimulationToken token;
        // A file that cannot be read as a token is left out, while one that reads but is not valid
        // stays in the list as not answering.
        if (!nVelmora::readSimulationToken(file, token))
            continue;
        ListedSimulation simulation;
        simulation.pid = token.pid();
        simulation.host = token.host();
        simulation.tokenFile = file;
        // The probe comes last, so only valid tokens with a registry SIOR cost time. Probes run
        // one after another, and their waits add up.
        simulation.answers =
            token.isValid() && !token.registrySIOR().empty() && nVelmora::isSiorAlive(token.registrySIOR(), timeoutMs);
        simulations.push_back(simulation);
    }
    return simulations;
}

std::string listingTable(const std::vector<ListedSimulation> &simulations)
{
    std::string text = "PID      HOST                 ANSWERS  TOKEN FILE\n";
    for (const ListedSimulation &s : simulations) {
        char line[128];
        std::snprintf(line, sizeof line, "%-8d %-20s %-8s ", s.pid, s.host.c_str(), s.answers ? "yes" : "no");
        // The path is appended outside the buffer, so its length does not matter; only an overlong
        // host name is cut by snprintf.
        text += line + s.tokenFile + "\n";
    }
    return text;
}

std::string listingJson(const std::vector<ListedSimulation> &simulations)
{
    QJsonArray array;
    for (const ListedSimulation &s : simulations)
        array.append(QJsonObject{{QStringLiteral("pid"), s.pid},
                                 {QStringLiteral("host"), QString::fromStdString(s.host)},
                                 {QStringLiteral("answers"), s.answers},
                                 {QStringLiteral("tokenFile"), QString::fromStdString(s.tokenFile)}});
    std::string text = QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
    // Makes sure the text ends with a newline, without doubling one that is already there.
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

} // namespace ctl
