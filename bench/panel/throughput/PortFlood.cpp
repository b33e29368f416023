// A child that writes bridge port lines ("N:$%08x\n", ports 0..4 in turn, values counting up) to
// standard output as fast as it can: PORT_FLOOD_LINES of them (default 1,000,000), then ends.
#include <cstdio>
#include <cstdlib>

int main()
{
    const char* count = std::getenv("PORT_FLOOD_LINES");
    const long lines = count ? std::atol(count) : 1000000L;
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (long i = 0; i < lines; ++i)
        std::printf("%ld:$%08lx\n", i % 5, static_cast<unsigned long>(i) & 0xFFFFFFFFul);
    std::fflush(stdout);
    return 0;
}
