// SPDX-License-Identifier: GPL-3.0-or-later
// The client session against a BoardSim of its own (firmware none):
// - posting through MailBoxClient::post (liveness probe, then post: two remote calls) beside the
//   bare transport wrapper's postMessage (one call), in the same run;
// - re-establishing a session with 5 created and 6 opened mailboxes, the bridge's set: the work of
//   the end notification of a restart (ask the control service for the simulation, reconnect,
//   set everything up again), and a whole restart as the simulation drives it.

#include "discovery/SimulationList.h"
#include "discovery/Middleware.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"
#include "extapps/Message.h"
#include "extapps/RemoteMessageHandler.h"
#include "extapps/TransportExtApps.h"
#include "extapps/TransportMailBox.h"

#include "VelmoraSimControl.hh"
#include "discovery/ServiceRegistryClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// BoardSim as a child process whose trace is read and dropped; ready once it printed "ready".
class Simulation
{
public:
    bool start(const std::string &tokenDirectory)
    {
        setenv("VELMORA_SIMTOKEN_DIR", tokenDirectory.c_str(), 1);
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            ::execl(BOARDSIM_PATH, BOARDSIM_PATH, "--firmware", "none", static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_console = input[1];
        m_trace = output[0];
        m_reader = std::thread([this] { drain(); });
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_ready.load(); });
    }

    void send(const std::string &command)
    {
        const std::string line = command + "\n";
        if (::write(m_console, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::fprintf(stderr, "ERROR: console write failed\n");
    }

    ~Simulation()
    {
        if (m_pid > 0) {
            send("quit");
            ::close(m_console);
            int status = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (::waitpid(m_pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(m_pid, SIGKILL) == 0)
                ::waitpid(m_pid, &status, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    void drain()
    {
        std::string line;
        char buffer[8192];
        ssize_t count;
        while ((count = ::read(m_trace, buffer, sizeof buffer)) > 0) {
            if (m_ready)
                continue;
            line.append(buffer, static_cast<std::size_t>(count));
            if (line.find("ready ") != std::string::npos) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_ready = true;
                m_changed.notify_all();
            }
        }
        ::close(m_trace);
    }

    pid_t m_pid = -1;
    int m_console = -1;
    int m_trace = -1;
    std::thread m_reader;
    std::mutex m_lock;                 // guards m_ready's change
    std::condition_variable m_changed; // m_ready was set
    std::atomic<bool> m_ready{false};
};

class SilentHandler : public vlmExtApps::RemoteMessageHandler
{
public:
    ~SilentHandler() override { withdraw(); }
    // Runs on a broker thread.
    void handleMessage(vlmExtApps::Message &) override {}
};

// Times a whole restart as the simulation drives it, from the participant's side.
class RestartClock : public vlmExtApps::CheckpointRestoreClient
{
public:
    using CheckpointRestoreClient::CheckpointRestoreClient;
    ~RestartClock() override { withdraw(); }
    // Broker thread.
    void beginOfStart() override { m_begin = Clock::now(); }
    // Broker thread: runs once the session is set up again.
    void simulationStarted() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_end = Clock::now();
        m_done = true;
        m_changed.notify_all();
    }
    // Seconds from the begin notification to the session set up again; negative on time-out.
    double waitForRestart()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
            return -1;
        m_done = false;
        return std::chrono::duration<double>(m_end - m_begin).count();
    }

private:
    std::mutex m_lock;                 // guards the three below
    std::condition_variable m_changed; // m_done was set
    Clock::time_point m_begin;
    Clock::time_point m_end;
    bool m_done = false;
};

struct Fixture
{
    std::filesystem::path tokenDirectory;
    Simulation simulation;
    std::string extAppsSIOR;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
    std::vector<std::unique_ptr<SilentHandler>> handlers;
    std::vector<vlmExtApps::MailBoxClient *> inputs;
    std::unique_ptr<RestartClock> restartClock;
    VelmoraSimControl::Server_var control;
    bool ok = false;
};

Fixture *g_fixture = nullptr;

bool setUp(Fixture &f)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "session-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return false;
    f.tokenDirectory = pattern;
    std::filesystem::current_path(f.tokenDirectory);
    if (!f.simulation.start(pattern))
        return false;
    {
        nVelmora::SimulationList list(1, 0);
        for (int i = 0; i < 200 && list.count() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            list.refresh();
        }
        HVNameServiceTransportLayer::NameService *nameService = list.count() ? list.getNameService(0) : nullptr;
        if (!nameService)
            return false;
        f.extAppsSIOR = nameService->getSIOR("vlmExtApps");
    }
    f.session = std::make_unique<vlmExtApps::ExtAppsClient>(f.extAppsSIOR, "generic_ext_app", "");
    if (!f.session->start(vlmExtApps::DIRECT_CALLBACKS))
        return false;
    f.restartClock = std::make_unique<RestartClock>(f.session.get());
    f.session->addCheckpointRestoreClient(f.restartClock.get());
    for (int port = 0; port < 5; ++port) {
        f.handlers.push_back(std::make_unique<SilentHandler>());
        const std::string name = "HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalOut";
        if (!f.session->createMailBox(name, f.handlers.back().get(), 10))
            return false;
    }
    std::vector<std::string> inputNames{"HARDWARE.GPIO.DigitalIn"};
    for (int port = 0; port < 5; ++port)
        inputNames.push_back("HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalIn");
    for (const std::string &name : inputNames) {
        f.inputs.push_back(f.session->openMailBox(name));
        if (!f.inputs.back())
            return false;
    }
    CORBA::Object_var object = nVelmora::lookupService(f.session->getSimControlRootSIOR(), "SimControl");
    f.control = VelmoraSimControl::Server::_narrow(object);
    return !CORBA::is_nil(f.control);
}

std::string portMessageRaw(vlmExtApps::Message &message)
{
    message << 4u << 0xFFFFFF3Fu;
    return message.toRaw();
}

// MailBoxClient::post and the bare wrapper's postMessage on the same mailbox, alternately, each
// call timed on its own, so the machine's drifting load weighs on both alike.
void BM_Post_Paired(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    std::unique_ptr<vlmExtAppsTransportLayer::ExtApps> extApps(
        vlmExtAppsTransportLayer::ExtApps::fromSIOR(f.extAppsSIOR));
    std::unique_ptr<vlmExtAppsTransportLayer::MailBox> bare(
        vlmExtAppsTransportLayer::MailBox::fromSIOR(extApps->getMailBoxSIOR("HARDWARE.FGPIO_0.DigitalIn")));
    vlmExtApps::MailBoxClient *client = f.inputs[1];
    vlmExtApps::Message message;
    const std::string raw = portMessageRaw(message);
    double clientSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(client->post(message));
        const auto t1 = Clock::now();
        bare->postMessage(raw);
        const auto t2 = Clock::now();
        clientSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["post_per_s"] = n / clientSeconds;
    state.counters["bare_per_s"] = n / bareSeconds;
    state.counters["post_vs_bare"] = bareSeconds / clientSeconds;
}

// The end notification's work: the simulation's registry from the control service, reconnect
// (including the name-service probe) and re-establishment of 5 created and 6 opened mailboxes.
// The withdrawal before it is not timed.
void BM_Reestablish_5Created6Opened(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    for (auto _ : state) {
        f.session->suspend();
        const auto t0 = Clock::now();
        CORBA::String_var simulationSIOR = f.control->getSimulationSIOR();
        const bool reconnected = f.session->reconnect(simulationSIOR.in());
        f.session->reestablish();
        const auto t1 = Clock::now();
        if (!reconnected) {
            state.SkipWithError("reconnect failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// A whole restart driven by the simulation, from the begin notification to the session set up
// again (includes the simulation's own restart work).
void BM_Restart_WholeCycle(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    for (auto _ : state) {
        f.simulation.send("restart");
        const double seconds = f.restartClock->waitForRestart();
        if (seconds < 0) {
            state.SkipWithError("restart did not complete");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_Post_Paired)->UseRealTime();
BENCHMARK(BM_Reestablish_5Created6Opened)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Restart_WholeCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    nVelmora::startMiddleware();
    int status = 0;
    std::filesystem::path folder;
    {
        Fixture fixture;
        g_fixture = &fixture;
        if (!setUp(fixture)) {
            std::fprintf(stderr, "ERROR: could not set up the session against BoardSim\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        fixture.inputs.clear();
        fixture.restartClock.reset();
        fixture.session.reset();
        fixture.handlers.clear();
        g_fixture = nullptr;
        folder = fixture.tokenDirectory;
    } // BoardSim quits here
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
    benchmark::Shutdown();
    nVelmora::stopMiddleware();
    return status;
}
