// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of a press from C++, the figure the Python module's press is held against: tact switch
// "1" pressed and released (two input lines) through a BoardSession to a real PinRelay and a
// private BoardSim, as the module's press(1, hold=0) does. Prints the median and 90th percentile
// of the rounds' per-press time in microseconds.
//
// Usage: python_press_bench [--presses N] [--rounds N]

#include "board/Wiring.h"
#include "ctl/BoardSession.h"
#include "ctl/BoardState.h"
#include "ctl/PrivateSimulation.h"
#include "discovery/Middleware.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "python_press_bench: %s\n", what.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    int presses = 2000;
    int rounds = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--presses")
            presses = std::atoi(argv[i + 1]);
        else if (name == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else
            fail("unknown option " + name);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    ctl::PrivateSimulation simulation;
    if (!simulation.start(&error))
        fail(error);
    ::setenv("VELMORA_SIMTOKEN_DIR", simulation.tokenDirectory().c_str(), 1);
    ::setenv(ctl::SIM_PID_VARIABLE, std::to_string(simulation.pid()).c_str(), 1);
    std::vector<double> perPress;
    {
        ctl::BoardState state;
        ctl::BoardSession session(state);
        if (session.connect(std::chrono::seconds(30), &error) != ctl::BoardSession::Outcome::Connected)
            fail(error);
        for (int round = 0; round < rounds; ++round) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < presses; ++i) {
                session.setInput(board::TACT_PORT, board::withTact(session.input(board::TACT_PORT), 1, true));
                session.setInput(board::TACT_PORT, board::withTact(session.input(board::TACT_PORT), 1, false));
            }
            perPress.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / presses);
            // The bridge drains its input before the next round.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        session.close();
    }
    simulation.stop();
    nVelmora::stopMiddleware();
    std::sort(perPress.begin(), perPress.end());
    std::printf("press_us_median %.2f\npress_us_p90 %.2f\n", perPress[perPress.size() / 2],
                perPress[std::min(perPress.size() - 1, perPress.size() * 9 / 10)]);
    return 0;
}
