// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `boardctl serve`: the board in a web browser. Starts PinRelay (and BoardSim with --start-sim),
// serves the page and its WebSocket, prints the URL to open and runs until one of the quit signals
// (which the caller has blocked in every thread).

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace web {

struct ServeOptions
{
    std::string listen;                                 // "HOST:PORT"; empty: 127.0.0.1 on DEFAULT_PORT
    bool startSim = false;
    std::optional<std::chrono::milliseconds> connectTimeout; // give up (exit 3) when not connected by then
    std::string tokenFile;
    std::string tlsCert;
    std::string tlsKey;
};

// The exit code: 0 after a quit signal, 1 when the server cannot run (address in use, unreadable
// certificate), 2 for options that do not fit together, 3 when no simulation was connected within
// the connect time-out.
int runServe(const ServeOptions &options, const sigset_t &quitSignals);

} // namespace web
