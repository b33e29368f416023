// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SimulationLink.h"

#include "SRC/client/BridgeClaim.h"
#include "SRC/client/BridgeEnd.h"
#include "SRC/client/CheckSchedule.h"
#include "SRC/client/RestartObserver.h"
#include "board/SessionStepLine.h"
#include "SRC/client/SelectSimulation.h"
#include "SRC/client/SessionCheck.h"
#include "SRC/client/SessionSteps.h"
#include "SRC/client/SimulationChoice.h"
#include "SRC/client/SimulationWatch.h"
#include "SRC/client/TestGate.h"
#include "extapps/ExtAppsClient.h"
#include "extapps/MailBoxClient.h"
#include "extapps/RemoteMessageHandler.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const OUTPUT_MAILBOXES[pinrelay::PORT_COUNT] = {
    "HARDWARE.FGPIO_0.DigitalOut", "HARDWARE.FGPIO_1.DigitalOut", "HARDWARE.FGPIO_2.DigitalOut",
    "HARDWARE.FGPIO_3.DigitalOut", "HARDWARE.FGPIO_4.DigitalOut"};

// Opened in this order; port 0 posts into its own mailbox first, then into the GPIO one.
const char *const INPUT_MAILBOXES[InputLevels::MAILBOX_COUNT] = {
    "HARDWARE.GPIO.DigitalIn",    "HARDWARE.FGPIO_0.DigitalIn", "HARDWARE.FGPIO_1.DigitalIn",
    "HARDWARE.FGPIO_2.DigitalIn", "HARDWARE.FGPIO_3.DigitalIn", "HARDWARE.FGPIO_4.DigitalIn"};

constexpr std::uint32_t OUTPUT_CREATION_VALUE = 10;
const char *const CLIENT_CLASS_NAME = "generic_ext_app";
constexpr int EXIT_MAILBOX_FAILURE = 255;
// Posts the session keeps while a checkpoint runs (two per line on port 0); beyond them it warns,
// and the port's latest value is posted again once the checkpoint is over.
constexpr std::size_t KEPT_POST_LIMIT = 20000;

// How often the simulation is asked whether it still exists, and how often a set-up that waits
// for the end of a checkpoint, restore or restart looks again.
constexpr auto WATCH_PERIOD = std::chrono::milliseconds(300);
// A watch that wakes this much later than it asked was held itself (a debugger, SIGSTOP).
constexpr auto HELD_GAP = std::chrono::milliseconds(1500);
// After such a hold, how long a step's end that is still on its way may take to arrive before a
// simulation replaced meanwhile counts as one this session will not hear of.
constexpr auto STEP_END_GRACE = std::chrono::seconds(3);

const std::vector<std::string> OUTPUT_MAILBOX_NAMES(std::begin(OUTPUT_MAILBOXES), std::end(OUTPUT_MAILBOXES));

std::int32_t ownPid()
{
    return static_cast<std::int32_t>(::getpid());
}

std::string mailBoxFailure(const char *name)
{
    return std::string("\nFATAL ERRO: could not create ") + name + " mailbox.\n";
}

// The session reports 4 while it is suspended for a checkpoint, restore or restart.
bool suspended(vlmExtApps::ExtAppsClient &session)
{
    return session.getSimRunState() == 4;
}

// PINRELAY_REPORT_STEPS=1: the front end records checkpoints, restores and restarts.
bool reportsSteps()
{
    const char *report = std::getenv(board::REPORT_STEPS_VARIABLE);
    return report && std::strcmp(report, "1") == 0;
}

} // namespace

// One simulation being relayed: its session and the participants that follow its steps.
class SimulationLink::Connection : public SessionSteps::Listener
{
public:
    Connection(InputLevels &levels, const ChosenSimulation &choice, const std::string &claimSIOR)
        : m_levels(levels), m_choice(choice), m_claimSIOR(claimSIOR), m_watch(choice.registrySIOR, choice.host, choice.pid)
    {
        m_session = std::make_unique<vlmExtApps::ExtAppsClient>(choice.extAppsSIOR, CLIENT_CLASS_NAME, "");
        m_session->setKeptPostLimit(KEPT_POST_LIMIT);
        m_observer = std::make_unique<CRestartObserver>(m_session.get(), reportsSteps());
        m_steps = std::make_unique<SessionSteps>(m_session.get(), *this);
    }

    // Participants go before their session.
    ~Connection() override
    {
        m_steps.reset();
        m_observer.reset();
        m_session.reset();
    }

    // A step that began while a participant was being added left it out: add it once the
    // session is connected again. False when stopped first.
    bool registerParticipants(StopSignal &stop)
    {
        for (vlmExtApps::CheckpointRestoreClient *participant :
             {static_cast<vlmExtApps::CheckpointRestoreClient *>(m_observer.get()),
              static_cast<vlmExtApps::CheckpointRestoreClient *>(m_steps.get())}) {
            while (!m_session->addCheckpointRestoreClient(participant) && suspended(*m_session)) {
                if (stop.waitFor(std::chrono::milliseconds(20)))
                    return false;
            }
        }
        return true;
    }

    // No step notification reaches the listener any more once this returns.
    void withdrawParticipants()
    {
        m_steps->withdraw();
        m_observer->withdraw();
    }

    vlmExtApps::ExtAppsClient &session() { return *m_session; }
    SessionSteps &steps() { return *m_steps; }
    const SimulationWatch &watch() const { return m_watch; }
    const ChosenSimulation &choice() const { return m_choice; }
    CheckSchedule &schedule() { return m_schedule; }
    vlmExtApps::MailBoxClient *inputs[InputLevels::MAILBOX_COUNT] = {};
    // What the simulation listed after set-up: what its later lists can show missing.
    sessioncheck::Listed listed;

    // Watch thread, while no step runs: empty while the session relays both ways, otherwise what
    // is missing. Empty too when a step began meanwhile, which sets everything up again.
    std::string whatIsMissing()
    {
        const std::uint64_t generation = m_steps->generation();
        if (m_steps->stepping())
            return std::string();
        const std::string missing = sessioncheck::whatIsMissing(
            *m_session, std::vector<vlmExtApps::MailBoxClient *>(std::begin(inputs), std::end(inputs)),
            OUTPUT_MAILBOX_NAMES, listed);
        if (m_steps->generation() != generation)
            return std::string();
        m_schedule.checked(CheckSchedule::Clock::now());
        return missing;
    }

    // Broker threads.
    void stepBegins(bool replacesSimulation) override
    {
        testgate::pass("step-begins");
        m_levels.stepBegins(replacesSimulation);
        testgate::pass("step-begun");
    }
    void stepEnded(bool replacedSimulation) override
    {
        // A restored or restarted simulation has a registry of its own: name this bridge there too.
        // Another bridge may have found it first while this one could not answer (held in a
        // debugger through the step): the watch looks, as at start, and gives way to it.
        if (replacedSimulation) {
            const std::string registrySIOR = m_session->getSimControlRootSIOR();
            bridgeclaim::stake(registrySIOR, ownPid(), m_claimSIOR);
            std::lock_guard<std::mutex> lock(m_claimMutex);
            m_claimToCheck = registrySIOR;
            m_knownRegistry = registrySIOR;
        }
        m_levels.stepEnded(replacedSimulation, m_session->takeUndeliveredMailBoxes());
        // Whether everything came back is looked at from the watch thread.
        m_schedule.stepEnded();
    }

    // The registry of the simulation this session serves, as its set-up or a step's end left it.
    std::string knownRegistry()
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        return m_knownRegistry;
    }
    void setKnownRegistry(const std::string &registrySIOR)
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        m_knownRegistry = registrySIOR;
    }

    // Watch thread: the registry a step's end named this bridge in, to be looked at for another
    // bridge; empty when there is none or a step runs (its end names a newer one).
    std::string takeClaimToCheck()
    {
        if (m_steps->stepping())
            return std::string();
        std::lock_guard<std::mutex> lock(m_claimMutex);
        std::string registrySIOR;
        registrySIOR.swap(m_claimToCheck);
        return registrySIOR;
    }

private:
    InputLevels &m_levels;
    const ChosenSimulation m_choice;
    const std::string m_claimSIOR;
    std::mutex m_claimMutex;     // guards m_claimToCheck and m_knownRegistry
    std::string m_claimToCheck;
    std::string m_knownRegistry; // of the simulation this session last heard of
    SimulationWatch m_watch;
    std::unique_ptr<vlmExtApps::ExtAppsClient> m_session;
    std::unique_ptr<CRestartObserver> m_observer;
    std::unique_ptr<SessionSteps> m_steps;
    CheckSchedule m_schedule;
};

SimulationLink::SimulationLink(InputLevels &levels,
                               vlmExtApps::RemoteMessageHandler *const outputHandlers[pinrelay::PORT_COUNT])
    : m_levels(levels)
{
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
        m_outputHandlers[port] = outputHandlers[port];
}

SimulationLink::~SimulationLink()
{
    stop();
    // The process ends: the session stays as it is, like the simulation's mailboxes, and stays
    // reachable for the leak checker.
    static Connection *kept = nullptr;
    kept = m_current.release();
    (void)kept;
}

int SimulationLink::connect(const pinrelay::SimulationWanted &wanted)
{
    m_wanted = wanted;
    return establish();
}

void SimulationLink::startWatching()
{
    m_watch = std::thread([this] { watch(); });
}

void SimulationLink::stop()
{
    m_stop.raise();
    if (m_watch.joinable())
        m_watch.join();
}

int SimulationLink::establish(const ChosenSimulation *stayWith, const SimulationWatch *served)
{
    // A fresh session belongs to the simulation the bridge served: another one that started in the
    // same folder meanwhile is no reason to leave it. Only once it is gone may the bridge choose
    // again. Its watch is the one of the old session: the control service outlives the registry a
    // restore or restart replaces.
    pinrelay::SimulationWanted wanted = m_wanted;
    if (stayWith)
        wanted = pinrelay::SimulationWanted{stayWith->pid, true, stayWith->host};
    const auto servedGone = [&] { return served && served->gone(); };
    for (;;) {
        ChosenSimulation choice;
        const Selection selection = selectSimulation(wanted, m_stop, choice, servedGone);
        // Also on the watch thread the process ends through its caller, never by std::exit here.
        if (selection == Selection::NoService)
            return EXIT_NO_EXTAPPS_SERVICE;
        if (selection == Selection::Stopped) {
            if (m_stop.raised())
                return -1;
            // The simulation served so far is gone while it was waited for.
            std::fputs("Simulation lost; waiting for a new one.\n", stderr);
            std::fflush(stderr);
            served = nullptr;
            wanted = m_wanted;
            continue;
        }
        if (const std::int32_t other = bridgeclaim::findLiveBridge(choice.registrySIOR, ownPid())) {
            bridgeclaim::reportAnotherBridge(other);
            return bridgeclaim::EXIT_ANOTHER_BRIDGE;
        }

        // The claim names the port-0 output handler: it lives exactly as long as this bridge.
        auto connection = std::make_unique<Connection>(m_levels, choice, m_outputHandlers[0]->getSIOR());
        const char *report = std::getenv(REPORT_CONNECTION_VARIABLE);
        if (report && std::strcmp(report, "1") == 0)
            std::fprintf(stderr, "Connected to simulation (PID %d, host %s).\n", static_cast<int>(choice.pid),
                         choice.host.c_str());
        Outcome outcome = connection->registerParticipants(m_stop) ? setUp(*connection) : Outcome::Stopped;
        switch (outcome) {
        case Outcome::Ready:
            m_current = std::move(connection);
            testgate::pass("attach");
            m_levels.attach(m_current->inputs);
            return 0;
        case Outcome::Stopped:
            return -1;
        case Outcome::Failed:
            return EXIT_MAILBOX_FAILURE;
        case Outcome::AnotherBridge:
            return bridgeclaim::EXIT_ANOTHER_BRIDGE;
        case Outcome::Lost:
            std::fputs("Simulation lost; waiting for a new one.\n", stderr);
            std::fflush(stderr);
            served = nullptr;
            wanted = m_wanted;
            break;
        }
    }
}

SimulationLink::Outcome SimulationLink::setUp(Connection &connection)
{
    vlmExtApps::ExtAppsClient &session = connection.session();
    const std::string registrySIOR = connection.choice().registrySIOR;

    // Named first and looked at again: of two bridges that start together one gives way, so that
    // never two serve one simulation, and one stays.
    testgate::pass("stake");
    bridgeclaim::stake(registrySIOR, ownPid(), m_outputHandlers[0]->getSIOR());
    testgate::pass("staked");
    const std::int32_t rival = bridgeclaim::rivalAfterStaking(registrySIOR, ownPid());
    testgate::pass("looked");
    if (const std::int32_t other = rival) {
        bridgeclaim::reportAnotherBridge(other);
        return Outcome::AnotherBridge;
    }

    // Refused while a step that began after the registration runs: tried again after it, like
    // everything below.
    testgate::pass("start");
    bool first = true;
    const Outcome started = untilDone(connection, "\nFATAL ERRO: could not start the session.\n", [&] {
        const bool done = session.start(vlmExtApps::DIRECT_CALLBACKS);
        if (first)
            testgate::pass("started");
        first = false;
        return done;
    });
    if (started != Outcome::Ready)
        return started;

    for (int port = 0; port < pinrelay::PORT_COUNT; ++port) {
        const char *name = OUTPUT_MAILBOXES[port];
        vlmExtApps::RemoteMessageHandler *handler = m_outputHandlers[port];
        const Outcome outcome = untilDone(connection, mailBoxFailure(name), [&] {
            // A bridge that died may have left its mailbox in the simulation. Removed right
            // before each try: a step that began meanwhile refuses a removal without a word.
            session.destroyMailBox(name);
            testgate::pass("removed");
            return session.createMailBox(name, handler, OUTPUT_CREATION_VALUE);
        });
        if (outcome != Outcome::Ready)
            return outcome;
    }
    for (int i = 0; i < InputLevels::MAILBOX_COUNT; ++i) {
        const Outcome outcome = untilDone(connection, mailBoxFailure(INPUT_MAILBOXES[i]), [&] {
            connection.inputs[i] = session.openMailBox(INPUT_MAILBOXES[i]);
            return connection.inputs[i] != nullptr;
        });
        if (outcome != Outcome::Ready)
            return outcome;
    }
    connection.listed = sessioncheck::listedAtSetUp(session, OUTPUT_MAILBOX_NAMES);
    return Outcome::Ready;
}

SimulationLink::Outcome SimulationLink::untilDone(Connection &connection, const std::string &failure,
                                                  const std::function<bool()> &call)
{
    for (;;) {
        const std::uint64_t generation = connection.steps().generation();
        if (call())
            return Outcome::Ready;
        const bool interrupted = connection.steps().generation() != generation || connection.steps().stepping() ||
                                 suspended(connection.session());
        if (!interrupted) {
            if (connection.watch().gone())
                return Outcome::Lost;
            std::fputs(failure.c_str(), stderr);
            std::fflush(stderr);
            return Outcome::Failed;
        }
        // Wait until the step is over and the session connected again, then try anew.
        testgate::pass("interrupted");
        for (;;) {
            if (m_stop.raised())
                return Outcome::Stopped;
            if (connection.steps().waitUntilQuiet(WATCH_PERIOD) && !suspended(connection.session()))
                break;
            if (connection.watch().gone())
                return Outcome::Lost;
        }
    }
}

SimulationLink::Watched SimulationLink::watchCurrent()
{
    Connection &connection = *m_current;
    if (connection.knownRegistry().empty())
        connection.setKnownRegistry(connection.watch().currentRegistry());
    auto lastLook = CheckSchedule::Clock::now();
    bool held = false; // since a hold, until the simulation is found to be the one this session knows
    bool replaced = false; // the simulation found replaced since the hold, at replacedSince
    CheckSchedule::Clock::time_point replacedSince{};
    while (!m_stop.waitFor(WATCH_PERIOD)) {
        // The simulation may have gone through a restore or restart while this bridge was held,
        // and the simulation may have given up telling it: its session is checked as after a
        // silence, and a simulation replaced behind its back gets it a fresh session, which also
        // finds any bridge that took over meanwhile.
        if (CheckSchedule::Clock::now() - lastLook > HELD_GAP) {
            connection.schedule().silent(CheckSchedule::Clock::now());
            held = true;
        }
        lastLook = CheckSchedule::Clock::now();
        const std::string claimed = connection.takeClaimToCheck();
        if (!claimed.empty()) {
            if (const std::int32_t other = bridgeclaim::findLiveBridge(claimed, ownPid())) {
                bridgeclaim::reportAnotherBridge(other);
                return Watched::AnotherBridge;
            }
        }
        const auto now = CheckSchedule::Clock::now();
        switch (connection.watch().look()) {
        case SimulationWatch::Look::Gone:
            return Watched::Lost;
        case SimulationWatch::Look::Silent:
            testgate::pass("silent");
            connection.schedule().silent(now);
            break;
        case SimulationWatch::Look::Answered: {
            // What the panel set while the simulation could not be reached reaches it now.
            m_levels.postUnsureLevels();
            if (held) {
                const std::string current = connection.watch().currentRegistry();
                if (!current.empty() && current == connection.knownRegistry()) {
                    held = false;
                    replaced = false;
                } else if (!current.empty()) {
                    if (!replaced) {
                        replaced = true;
                        replacedSince = now;
                    }
                    if (now - replacedSince >= STEP_END_GRACE) {
                        std::fputs("Connection to simulation incomplete (replaced while this bridge was held); "
                                   "connecting again.\n",
                                   stderr);
                        std::fflush(stderr);
                        return Watched::Incomplete;
                    }
                }
            }
            if (!connection.schedule().due(now))
                break;
            const std::string missing = connection.whatIsMissing();
            if (missing.empty())
                break;
            std::fprintf(stderr, "Connection to simulation incomplete (%s); connecting again.\n", missing.c_str());
            std::fflush(stderr);
            return Watched::Incomplete;
        }
        }
    }
    return Watched::Stopped;
}

void SimulationLink::watch()
{
    for (;;) {
        const Watched watched = watchCurrent();
        if (watched == Watched::Stopped)
            return;
        if (watched == Watched::AnotherBridge) {
            // Its mailboxes have the names of ours: they stay as the other bridge made them.
            m_current->withdrawParticipants();
            pinrelay::endProcess(bridgeclaim::EXIT_ANOTHER_BRIDGE);
        }
        if (watched == Watched::Lost) {
            std::fputs("Simulation lost; waiting for a new one.\n", stderr);
            std::fflush(stderr);
        }
        // A step of the old session must not leave the levels holding for the next one. A session
        // that no longer relays is replaced as a lost one is: its successor sets everything up
        // afresh and posts the latest levels.
        m_current->withdrawParticipants();
        m_levels.detach();
        const ChosenSimulation served = m_current->choice();
        const SimulationWatch servedWatch = m_current->watch();
        m_current.reset();
        const int outcome = watched == Watched::Incomplete ? establish(&served, &servedWatch) : establish();
        if (outcome < 0)
            return;
        if (outcome > 0)
            pinrelay::endProcess(outcome);
    }
}
