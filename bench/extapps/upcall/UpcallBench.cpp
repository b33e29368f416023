// SPDX-License-Identifier: GPL-3.0-or-later
// Upcall rate of "handleRawMessage" as the simulation sees it: a separate process hosts the
// servants and this process calls them through the generated stubs over loopback IIOP. Beside the
// RemoteMessageHandler (decode, dispatch, read the port message) runs a bare skeleton servant that
// does nothing, fed the same raw text, in the same run. A colocated pair (servants in the calling
// process) shows the library's own cost without the network in front of it.

#include "discovery/Middleware.h"
#include "extapps/Message.h"
#include "extapps/RemoteMessageHandler.h"

#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class BareServant : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    void clearErrorCode() override {}
    void handleRawMessage(const char *, CORBA::Long &errorCode) override { errorCode = 0; }
};

// What an output-port handler does with a delivery, minus printing.
class PortHandler : public vlmExtApps::RemoteMessageHandler
{
public:
    ~PortHandler() override { withdraw(); }
    void handleMessage(vlmExtApps::Message &message) override
    {
        unsigned int port = 0;
        unsigned int value = 0;
        message >> port >> value;
        benchmark::DoNotOptimize(port);
        benchmark::DoNotOptimize(value);
    }
};

using Stub = vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler;

struct Servants
{
    std::string bareSior;
    std::string handlerSior;
};

std::string portMessageRaw()
{
    vlmExtApps::Message message;
    message << 4u << 0xFFFFFF3Fu;
    return message.toRaw();
}

// The servants of both kinds, active in this process's broker.
struct LocalServants
{
    LocalServants()
    {
        nVelmora::startMiddleware();
        nVelmora::activateServant(bare);
        CORBA::Object_var reference = bare->_this();
        sior.bareSior = nVelmora::objectToString(reference);
        sior.handlerSior = handler.getSIOR();
    }
    ~LocalServants()
    {
        nVelmora::deactivateServant(bare);
        bare->_remove_ref();
    }

    BareServant *bare = new BareServant;
    PortHandler handler;
    Servants sior;
};

// Child process: serves until the parent closes the pipe (also when the parent dies).
[[noreturn]] void serve(int toParent, int fromParent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    {
        LocalServants servants;
        const std::string text = servants.sior.bareSior + "\n" + servants.sior.handlerSior + "\n";
        if (::write(toParent, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::_Exit(2);
        ::close(toParent);
        char byte;
        while (::read(fromParent, &byte, 1) > 0) {
        }
    }
    nVelmora::stopMiddleware();
    std::_Exit(0);
}

struct ServerProcess
{
    pid_t pid = -1;
    int toChild = -1;
    Servants sior;
};

ServerProcess g_server;
std::unique_ptr<LocalServants> g_local;

bool startServer()
{
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        serve(up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    g_server.pid = pid;
    g_server.toChild = down[1];
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(up[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(up[0]);
    const std::size_t split = text.find('\n');
    if (split == std::string::npos || text.size() < split + 2)
        return false;
    g_server.sior.bareSior = text.substr(0, split);
    g_server.sior.handlerSior = text.substr(split + 1, text.size() - split - 2);
    return true;
}

void stopServer()
{
    if (g_server.pid <= 0)
        return;
    ::close(g_server.toChild);
    int status = 0;
    ::waitpid(g_server.pid, &status, 0);
}

void runUpcalls(benchmark::State &state, const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    Stub::_var_type stub = Stub::_narrow(object);
    if (CORBA::is_nil(stub)) {
        state.SkipWithError("servant not reachable");
        return;
    }
    const std::string raw = portMessageRaw();
    CORBA::Long code = 0;
    stub->handleRawMessage(raw.c_str(), code); // connection set up outside the timing
    for (auto _ : state) {
        stub->handleRawMessage(raw.c_str(), code);
        benchmark::DoNotOptimize(code);
    }
    if (code != 0)
        state.SkipWithError("servant reported an error");
    state.SetItemsProcessed(state.iterations());
}

Stub::_var_type stubFor(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    return Stub::_narrow(object);
}

// Both servants called alternately in one loop and timed call by call, so that the load of the
// machine, which drifts over seconds, weighs on both alike. The counters give each one's rate and
// the handler's rate as a fraction of the bare servant's.
void BM_Loopback_Paired(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    Stub::_var_type bare = stubFor(g_server.sior.bareSior);
    Stub::_var_type handler = stubFor(g_server.sior.handlerSior);
    if (CORBA::is_nil(bare) || CORBA::is_nil(handler)) {
        state.SkipWithError("servant not reachable");
        return;
    }
    const std::string raw = portMessageRaw();
    CORBA::Long code = 0;
    bare->handleRawMessage(raw.c_str(), code);
    handler->handleRawMessage(raw.c_str(), code);
    Clock::duration bareTime{};
    Clock::duration handlerTime{};
    bool bareFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool callBare = (turn == 0) == bareFirst;
            const auto start = Clock::now();
            (callBare ? bare : handler)->handleRawMessage(raw.c_str(), code);
            (callBare ? bareTime : handlerTime) += Clock::now() - start;
        }
        bareFirst = !bareFirst;
    }
    const double n = static_cast<double>(state.iterations());
    const double bareSeconds = std::chrono::duration<double>(bareTime).count();
    const double handlerSeconds = std::chrono::duration<double>(handlerTime).count();
    state.counters["bare_per_s"] = n / bareSeconds;
    state.counters["handler_per_s"] = n / handlerSeconds;
    state.counters["handler_vs_bare"] = bareSeconds / handlerSeconds;
}

void BM_Loopback_BareServant(benchmark::State &state)
{
    runUpcalls(state, g_server.sior.bareSior);
}
void BM_Loopback_RemoteMessageHandler(benchmark::State &state)
{
    runUpcalls(state, g_server.sior.handlerSior);
}
void BM_Colocated_BareServant(benchmark::State &state)
{
    runUpcalls(state, g_local->sior.bareSior);
}
void BM_Colocated_RemoteMessageHandler(benchmark::State &state)
{
    runUpcalls(state, g_local->sior.handlerSior);
}

BENCHMARK(BM_Loopback_Paired)->UseRealTime();
BENCHMARK(BM_Loopback_BareServant)->UseRealTime();
BENCHMARK(BM_Loopback_RemoteMessageHandler)->UseRealTime();
BENCHMARK(BM_Colocated_BareServant)->UseRealTime();
BENCHMARK(BM_Colocated_RemoteMessageHandler)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The server is forked before this process has a broker or any other thread.
    if (!startServer()) {
        std::fputs("ERROR: could not start the servant process\n", stderr);
        return 1;
    }
    g_local = std::make_unique<LocalServants>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_local.reset();
    nVelmora::stopMiddleware();
    stopServer();
    return 0;
}
