// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one middleware scenario in a fresh process, so that the tests can watch what happens at
// process start and end: output on standard error, the exit status, the log file.

#include "discovery/Middleware.h"

#include "vlmExtAppsPhysicalLayer.hh"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class QuietMailBox : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    // Both run on broker threads.
    void clearErrorCode() override {}
    void postMessage(const char *, CORBA::ULong &errorCode) override { errorCode = 0; }
};

// Activates a servant, checks it is reachable through its SIOR, withdraws it.
bool servantRoundTrip()
{
    QuietMailBox servant;
    nVelmora::activateServant(&servant);
    CORBA::Object_var reference = servant._this();
    const std::string sior = nVelmora::objectToString(reference);
    CORBA::Object_var back = nVelmora::stringToObject(sior);
    const bool alive = nVelmora::isObjectAliveStrict(back);
    nVelmora::deactivateServant(&servant);
    return alive;
}

// Answers a liveness probe only after a second, like a simulation too busy to reply in time.
class BusyMailBox : public QuietMailBox
{
public:
    // Runs on a broker thread.
    CORBA::Boolean _non_existent() override
    {
        omni_thread::sleep(1);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "exit-without-stop") {
        nVelmora::startMiddleware();
        CORBA::ORB_ptr first = nVelmora::getOrb();
        nVelmora::startMiddleware();
        std::printf("%s\n", first == nVelmora::getOrb() && !CORBA::is_nil(first) ? "started once" : "restarted");
        return 0;
    }
    if (scenario == "stop-without-start") {
        nVelmora::stopMiddleware();
        std::printf("%s\n", CORBA::is_nil(nVelmora::getOrb()) ? "not started" : "started");
        return 0;
    }
    if (scenario == "start-stop-cycles") {
        for (int cycle = 0; cycle < 2; ++cycle) {
            nVelmora::startMiddleware();
            std::printf("cycle %d: %s\n", cycle, servantRoundTrip() ? "alive" : "dead");
            nVelmora::stopMiddleware();
            std::printf("cycle %d: %s\n", cycle, CORBA::is_nil(nVelmora::getOrb()) ? "stopped" : "running");
        }
        return 0;
    }
    if (scenario == "log") {
        nVelmora::startMiddleware();
        // A malformed reference makes the broker log the exception it throws inside.
        CORBA::Object_var nothing = nVelmora::stringToObject("not a reference");
        nVelmora::stopMiddleware();
        std::printf("%ld\n", static_cast<long>(getpid()));
        return 0;
    }
    if (scenario == "sior") {
        nVelmora::startMiddleware();
        QuietMailBox servant;
        nVelmora::activateServant(&servant);
        CORBA::Object_var reference = servant._this();
        std::printf("%s\n", nVelmora::objectToString(reference).c_str());
        nVelmora::deactivateServant(&servant);
        nVelmora::stopMiddleware();
        return 0;
    }
    if (scenario == "serve-busy") {
        nVelmora::startMiddleware();
        BusyMailBox servant;
        nVelmora::activateServant(&servant);
        CORBA::Object_var reference = servant._this();
        std::printf("%s\n", nVelmora::objectToString(reference).c_str());
        std::fflush(stdout);
        // Serves until the test closes our standard input (or ends).
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
        nVelmora::deactivateServant(&servant);
        nVelmora::stopMiddleware();
        return 0;
    }
    std::fprintf(stderr, "ERROR: unknown scenario \"%s\"\n", scenario.c_str());
    return 2;
}
