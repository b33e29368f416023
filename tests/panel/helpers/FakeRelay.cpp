// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for PinRelay in the panel's tests: what the panel runs as its child.
//
//   FAKE_RELAY_MODE=record  copies its standard input to FAKE_RELAY_FILE until end of input
//   FAKE_RELAY_MODE=play    writes the bytes of FAKE_RELAY_PLAY to standard output, then records
//                           (FAKE_RELAY_EXIT=1: ends right after writing instead)
//   FAKE_RELAY_MODE=wait    prints the bridge's waiting text and a dot every 200 ms and never
//                           reads its input, as PinRelay does before a simulation is running
//                           (FAKE_RELAY_IGNORE_TERM=1: it also ignores SIGTERM)
//   FAKE_RELAY_MODE=script  runs the commands of the file FAKE_RELAY_SCRIPT, one per line, then
//                           records:  out TEXT (TEXT and a line end on standard output),
//                           err TEXT (the same on standard error), partial TEXT (no line end),
//                           await (reads one line of its input: the test's go-ahead),
//                           exit N, crash (ends by SIGKILL), env NAME (prints NAME=value)
// In every mode the program first writes its pid and a newline to FAKE_RELAY_PID when set.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

int record()
{
    const std::string path = env("FAKE_RELAY_FILE");
    const int out = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (out >= 0)
            writeAll(out, buffer, static_cast<size_t>(n));
    }
    if (out >= 0)
        ::close(out);
    return 0;
}

// Reads standard input up to and including the next line feed, one byte at a time so that nothing
// after it is taken from the pipe. False at end of input.
bool awaitLine()
{
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
    }
}

int runScript()
{
    FILE* script = std::fopen(env("FAKE_RELAY_SCRIPT").c_str(), "r");
    if (!script)
        return 1;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, script)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (command == "out" || command == "partial") {
            const std::string bytes = command == "out" ? text + "\n" : text;
            writeAll(1, bytes.data(), bytes.size());
        } else if (command == "err") {
            const std::string bytes = text + "\n";
            writeAll(2, bytes.data(), bytes.size());
        } else if (command == "await") {
            if (!awaitLine())
                return 0;
        } else if (command == "exit") {
            std::fclose(script);
            return std::atoi(text.c_str());
        } else if (command == "crash") {
            ::kill(::getpid(), SIGKILL);
        } else if (command == "env") {
            const std::string bytes = text + "=" + env(text.c_str()) + "\n";
            writeAll(1, bytes.data(), bytes.size());
        }
    }
    std::fclose(script);
    return record();
}

} // namespace

int main()
{
    const std::string pidPath = env("FAKE_RELAY_PID");
    if (!pidPath.empty()) {
        if (FILE* f = std::fopen(pidPath.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
    }
    const std::string mode = env("FAKE_RELAY_MODE");
    if (mode == "wait") {
        if (env("FAKE_RELAY_IGNORE_TERM") == "1")
            std::signal(SIGTERM, SIG_IGN);
        std::printf("Waiting for simulation to get ready.");
        std::fflush(stdout);
        for (;;) {
            ::usleep(200 * 1000);
            std::printf(".");
            std::fflush(stdout);
        }
    }
    if (mode == "script")
        return runScript();
    if (mode == "play") {
        const std::string path = env("FAKE_RELAY_PLAY");
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                writeAll(1, buffer, n);
            std::fclose(f);
        }
        if (env("FAKE_RELAY_EXIT") == "1")
            return 3;
    }
    return record();
}
