// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulations announced in the token directory, as the panel's chooser lists them. Read from
// the token files alone, when the menu opens: no broker, no call to any simulation.

#include <QList>
#include <QString>

struct AnnouncedSimulation {
    qint64 pid = 0;
    QString host;
    QString tokenFile;

    bool operator==(const AnnouncedSimulation& other) const
    {
        return pid == other.pid && host == other.host && tokenFile == other.tokenFile;
    }
};

// Valid tokens of the protocol's major version 1 in `tokenDirectory` (ending in "/"), in order of
// process id. A token of this host whose process no longer runs is left out (its file stays: the
// bridge's scan removes it). Tokens of other hosts cannot be checked here and are listed.
QList<AnnouncedSimulation> announcedSimulations(const QString& tokenDirectory);

// The same for the token directory that the bridge uses ($VELMORA_SIMTOKEN_DIR, else the default).
QList<AnnouncedSimulation> announcedSimulations();

// The host name that tokens of this machine carry.
QString thisHost();
