// SPDX-License-Identifier: GPL-3.0-or-later
// A child that writes bridge port lines ("N:$%08x\n", ports 0..4 in turn, values counting up) to
// standard output as fast as it can: PORT_FLOOD_LINES of them (default 1,000,000), then ends.
// PORT_FLOOD_STATE_EVERY=N: after every N port lines it also writes the bridge's loss line and a
// connection line whose host field carries the monotonic time (ns) at which it was written, so the
// panel can tell how long a state change took to show.
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main()
{
    const char* count = std::getenv("PORT_FLOOD_LINES");
    const long lines = count ? std::atol(count) : 1000000L;
    const char* every = std::getenv("PORT_FLOOD_STATE_EVERY");
    const long stateEvery = every ? std::atol(every) : 0;
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (long i = 0; i < lines; ++i) {
        std::printf("%ld:$%08lx\n", i % 5, static_cast<unsigned long>(i) & 0xFFFFFFFFul);
        if (stateEvery > 0 && i % stateEvery == stateEvery - 1) {
            // The time is taken as the line leaves for the pipe, so buffering does not count.
            std::printf("Simulation lost; waiting for a new one.\n");
            std::fflush(stdout);
            std::printf("Connected to simulation (PID 1, host t%lld).\n", monotonicNs());
            std::fflush(stdout);
        }
    }
    std::fflush(stdout);
    return 0;
}
