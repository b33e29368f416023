// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Looks for an executable file, first in the given own folder and then along the path variable in
// order, and returns the first match. relayProgram puts the environment override before that
// search.
bool isProgram(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString findRelayProgram(const QString& program, const QString& ownFolder, const QString& pathVariable)
{
    // A relative folder would be resolved against the current directory, so it is not searched.
    if (!ownFolder.isEmpty() && QDir::isAbsolutePath(ownFolder)) {
        const QString candidate = QDir(ownFolder).filePath(program);
        if (isProgram(candidate))
            return QDir::cleanPath(candidate);
    }
    for (const QString& folder : pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString candidate = QDir(folder).filePath(program);
        if (isProgram(candidate))
            return QDir::cleanPath(candidate);
    }
    return QString();
}

QString relayProgram(const QString& program)
{
    const QString overridden = qEnvironmentVariable(RELAY_OVERRIDE_VARIABLE);
    // Returned unchecked: an override that names no program does not fall back to the search.
    if (!overridden.isEmpty())
        return overridden;
    return findRelayProgram(program, QCoreApplication::applicationDirPath(), qEnvironmentVariable("PATH"));
}
