// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the panel finds its bridge program.

#include <QString>

// Name of the environment variable that names the bridge program directly (tests, or a bridge
// installed elsewhere). When set and not empty it wins over the search.
constexpr const char* RELAY_OVERRIDE_VARIABLE = "BOARDPANEL_RELAY";

// `program` in `ownFolder` first, then in each absolute folder of `pathVariable`; never the
// current directory (an empty or relative PATH entry is skipped). Empty when not found.
QString findRelayProgram(const QString& program, const QString& ownFolder, const QString& pathVariable);

// The bridge program the panel starts: the override, else the search with the panel's own folder
// and the process's PATH.
QString relayProgram(const QString& program);
