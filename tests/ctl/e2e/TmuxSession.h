// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// boardctl watch in a real terminal: a tmux server of the test's own, its one pane, its keys.

#include "tests/ctl/e2e/CtlFixture.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace ctltest {

class TmuxSession
{
public:
    TmuxSession(const std::string &socket, const std::string &command) : m_socket(socket)
    {
        m_started = tmux("new-session -d -s watch -x 100 -y 30 " + quote(command)) == 0;
    }
    ~TmuxSession() { tmux("kill-server"); }

    bool started() const { return m_started; }
    std::string screen() const { return commandOutput("tmux -S " + quote(m_socket) + " capture-pane -p -t watch"); }
    bool waitForScreen(const std::string &text, std::chrono::milliseconds timeout = 30s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void keys(const std::string &keys) const { tmux("send-keys -t watch " + keys); }
    // The process the pane runs (the shell around boardctl).
    int panePid() const { return std::atoi(commandOutput("tmux -S " + quote(m_socket) + " display -p -t watch '#{pane_pid}'").c_str()); }

private:
    static std::string quote(const std::string &text) { return "'" + text + "'"; }
    int tmux(const std::string &arguments) const
    {
        return std::system(("tmux -S " + quote(m_socket) + " " + arguments + " >/dev/null 2>&1").c_str());
    }

    std::string m_socket;
    bool m_started = false;
};

} // namespace ctltest
