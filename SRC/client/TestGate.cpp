// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/TestGate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace testgate {

namespace {

// A gate left closed by a test that failed must not keep the bridge for ever.
constexpr auto LONGEST_HOLD = std::chrono::seconds(30);
constexpr auto LOOK_PERIOD = std::chrono::milliseconds(5);

const char *gatesFolder()
{
    static const char *const folder = std::getenv(GATES_VARIABLE);
    return folder && *folder ? folder : nullptr;
}

void say(const char *name, const char *what)
{
    std::fprintf(stderr, "test gate %s %s\n", name, what);
    std::fflush(stderr);
}

} // namespace

void pass(const char *name)
{
    const char *folder = gatesFolder();
    if (!folder)
        return;
    say(name, "reached");
    const std::string gate = std::string(folder) + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_HOLD;
    while (::access(gate.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(LOOK_PERIOD);
    say(name, "passed");
}

} // namespace testgate
