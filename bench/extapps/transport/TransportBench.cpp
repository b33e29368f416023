// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the transport wrapper: "postMessage" of a port message on a MailBox served by another
// process over loopback IIOP, once through the bare generated stub and once through
// vlmExtAppsTransportLayer::MailBox, in the same run.

#include "discovery/Middleware.h"
#include "extapps/Message.h"
#include "extapps/TransportMailBox.h"

#include "vlmExtAppsPhysicalLayer.hh"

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

class BareMailBox : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    // Both run on broker threads.
    void clearErrorCode() override {}
    void postMessage(const char *, CORBA::ULong &errorCode) override { errorCode = 0; }
};

std::string portMessageRaw()
{
    vlmExtApps::Message message;
    message << 4u << 0xFFFFFF3Fu;
    return message.toRaw();
}

// Child process: serves the mailbox until the parent closes the pipe (also when the parent dies).
[[noreturn]] void serve(int toParent, int fromParent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    nVelmora::startMiddleware();
    {
        BareMailBox servant;
        nVelmora::activateServant(&servant);
        CORBA::Object_var reference = servant._this();
        const std::string text = nVelmora::objectToString(reference) + "\n";
        if (::write(toParent, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::_Exit(2);
        ::close(toParent);
        char byte;
        while (::read(fromParent, &byte, 1) > 0) {
        }
        nVelmora::deactivateServant(&servant);
    }
    nVelmora::stopMiddleware();
    std::_Exit(0);
}

pid_t g_serverPid = -1;
int g_toServer = -1;
std::string g_sior;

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
    g_serverPid = pid;
    g_toServer = down[1];
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(up[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(up[0]);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos)
        return false;
    g_sior = text.substr(0, end);
    return true;
}

void stopServer()
{
    if (g_serverPid <= 0)
        return;
    ::close(g_toServer);
    int status = 0;
    ::waitpid(g_serverPid, &status, 0);
}

vlmExtAppsPhysicalLayer::MailBox_ptr stub()
{
    CORBA::Object_var object = nVelmora::stringToObject(g_sior);
    return vlmExtAppsPhysicalLayer::MailBox::_narrow(object);
}

void BM_Stub_PostMessage(benchmark::State &state)
{
    vlmExtAppsPhysicalLayer::MailBox_var mailBox = stub();
    const std::string raw = portMessageRaw();
    CORBA::ULong code = 0;
    mailBox->postMessage(raw.c_str(), code); // connection set up outside the timing
    for (auto _ : state) {
        mailBox->postMessage(raw.c_str(), code);
        benchmark::DoNotOptimize(code);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Wrapper_PostMessage(benchmark::State &state)
{
    std::unique_ptr<vlmExtAppsTransportLayer::MailBox> mailBox(vlmExtAppsTransportLayer::MailBox::fromSIOR(g_sior));
    if (!mailBox) {
        state.SkipWithError("mailbox not reachable");
        return;
    }
    const std::string raw = portMessageRaw();
    mailBox->postMessage(raw);
    for (auto _ : state) {
        mailBox->postMessage(raw);
        benchmark::DoNotOptimize(mailBox->getErrorCode());
    }
    if (mailBox->getErrorCode() != 0)
        state.SkipWithError("call failed");
    state.SetItemsProcessed(state.iterations());
}

// Stub and wrapper called alternately in one loop and timed call by call, so that the machine's
// drifting load weighs on both alike; wrapper_vs_stub is the wrapper's rate as a fraction of the stub's.
void BM_Paired_PostMessage(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    vlmExtAppsPhysicalLayer::MailBox_var bare = stub();
    std::unique_ptr<vlmExtAppsTransportLayer::MailBox> wrapped(vlmExtAppsTransportLayer::MailBox::fromSIOR(g_sior));
    if (CORBA::is_nil(bare) || !wrapped) {
        state.SkipWithError("mailbox not reachable");
        return;
    }
    const std::string raw = portMessageRaw();
    CORBA::ULong code = 0;
    bare->postMessage(raw.c_str(), code);
    wrapped->postMessage(raw);
    Clock::duration stubTime{};
    Clock::duration wrapperTime{};
    bool stubFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if ((turn == 0) == stubFirst) {
                bare->postMessage(raw.c_str(), code);
                stubTime += Clock::now() - start;
            } else {
                wrapped->postMessage(raw);
                wrapperTime += Clock::now() - start;
            }
        }
        stubFirst = !stubFirst;
    }
    const double n = static_cast<double>(state.iterations());
    const double stubSeconds = std::chrono::duration<double>(stubTime).count();
    const double wrapperSeconds = std::chrono::duration<double>(wrapperTime).count();
    state.counters["stub_per_s"] = n / stubSeconds;
    state.counters["wrapper_per_s"] = n / wrapperSeconds;
    state.counters["wrapper_vs_stub"] = stubSeconds / wrapperSeconds;
}

BENCHMARK(BM_Paired_PostMessage)->UseRealTime();
BENCHMARK(BM_Stub_PostMessage)->UseRealTime();
BENCHMARK(BM_Wrapper_PostMessage)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The server is forked before this process has a broker or any other thread.
    if (!startServer()) {
        std::fputs("ERROR: could not start the mailbox process\n", stderr);
        return 1;
    }
    nVelmora::startMiddleware();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    nVelmora::stopMiddleware();
    stopServer();
    return 0;
}
