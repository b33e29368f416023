// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl: the board without a display. Scenarios for CI, VCD traces, a terminal view and the
// list of running simulations; the board is driven through a PinRelay child like the panel does.

#include "ctl/BoardSession.h"
#include "ctl/BoardState.h"
#include "ctl/Duration.h"
#include "ctl/JUnitReport.h"
#include "ctl/PrivateSimulation.h"
#include "ctl/ScenarioReader.h"
#include "board/ScenarioRecorder.h"
#include "ctl/ScenarioRunner.h"
#include "ctl/Screenshot.h"
#include "ctl/SimulationListing.h"
#include "ctl/WatchView.h"

#include "board/VcdWriter.h"
#include "discovery/Middleware.h"
#include "picture/HeadlessGui.h"
#include "web/ServeCommand.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace ctl;
using Clock = std::chrono::steady_clock;
using board::ScenarioRecorder;

// Turns the command line into one Options value and passes it to a single command function, whose
// return value becomes the process's exit code. The commands that connect from here (run,
// snapshot, trace, watch) build a BoardState first and a Board on top of it, open the Board, do
// their work and close it before they report how it went. What the bridge says reaches them
// through the observers and the trace attached to the shared BoardState. For every command but
// list, main blocks the quit signals before any command starts a thread, because the commands
// collect these signals themselves by waiting for them.
enum ExitCode { EXIT_PASSED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NO_SIMULATION = 3 };

constexpr Milliseconds DEFAULT_CONNECT_TIMEOUT{10000};
constexpr unsigned LIST_ANSWER_TIMEOUT_MS = 2000;
// An upper limit, not a condition: commandSnapshot ignores how the wait ended, so after 2 s the
// picture is drawn from whatever levels are known.
constexpr Milliseconds SNAPSHOT_LEVELS_WAIT{2000};

const char *const USAGE =
    "usage: boardctl list [--json]\n"
    "       boardctl run [--junit FILE] [--vcd FILE] [--update-references] [--start-sim] [--connect-timeout DUR]\n"
    "                    SCENARIO...\n"
    "       boardctl snapshot --png FILE [--start-sim] [--connect-timeout DUR]\n"
    "       boardctl trace --vcd FILE [--for DUR] [--start-sim] [--connect-timeout DUR]\n"
    "       boardctl watch [--record FILE] [--start-sim] [--connect-timeout DUR]\n"
    "       boardctl serve [--listen HOST:PORT] [--start-sim] [--connect-timeout DUR] [--token-file FILE]\n"
    "                      [--tls-cert FILE --tls-key FILE]\n"
    "       boardctl --help | --version\n"
    "\n"
    "Durations: 250ms, 2s, 1.5s. VELMORA_SIMTOKEN_DIR names the token directory, VELMORA_SIM_PID\n"
    "picks a simulation, BOARDPANEL_RELAY another bridge program.\n"
    "serve listens on 127.0.0.1:8750 unless told otherwise; any other address needs a token.\n"
    "Exit codes: 0 passed, 1 a scenario failed, 2 usage or scenario error, 3 no simulation found.\n";

// Shared by all commands. parseOptions accepts an option only together with a command that uses
// it, so the fields of other commands keep their defaults.
struct Options
{
    std::string command;
    bool json = false;
    bool startSim = false;
    std::string junit;
    std::string vcd;
    std::string png;
    std::string record;
    bool updateReferences = false;
    // Empty means that a trace runs until a quit signal.
    std::optional<Milliseconds> duration;
    Milliseconds connectTimeout = DEFAULT_CONNECT_TIMEOUT;
    // Needed because connectTimeout holds 10000 ms whether or not the user asked for it;
    // commandServe has to tell the two cases apart.
    bool connectTimeoutGiven = false;
    std::vector<std::string> scenarios;
    web::ServeOptions serve;
};

// An empty text means that help was asked for: main then prints the usage to standard output and
// returns 0 instead of 2.
struct UsageError
{
    std::string what;
};

// Throws UsageError at the first mistake, so a returned Options has passed every check here. A
// repeated option overwrites the earlier value, while scenario files add up in the order given.
Options parseOptions(int argc, char **argv)
{
    Options options;
    if (argc < 2)
        throw UsageError{"a command is needed"};
    options.command = argv[1];
    const std::string &c = options.command;
    if (c == "--help" || c == "-h" || c == "help")
        throw UsageError{};
    // Checked before the loop, because which options are accepted there depends on the command.
    if (c != "list" && c != "run" && c != "trace" && c != "watch" && c != "serve" && c != "snapshot")
        throw UsageError{"unknown command \"" + c + "\""};
    // Moves the caller's index onto the value, so the loop does not read it again as an argument.
    // The value is taken whatever it looks like: in "--junit --vcd" the report file is named
    // "--vcd".
    auto value = [&](int &i, const std::string &option) {
        if (i + 1 >= argc)
            throw UsageError{option + " needs a value"};
        return std::string(argv[++i]);
    };
    auto duration = [&](int &i, const std::string &option) {
        const std::string text = value(i, option);
        const std::optional<Milliseconds> parsed = parseDuration(text);
        if (!parsed)
            throw UsageError{option + " takes a duration such as 250ms, 2s or 1.5s, not \"" + text + "\""};
        return *parsed;
    };
    // Starts behind the program name and the command. An option of another command matches no
    // branch and ends in the "unknown option" error, as "list --start-sim" does. That test must
    // stay behind the known options and ahead of the scenario files. A lone "-" is not an option,
    // so run takes it as a scenario name.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json" && c == "list")
            options.json = true;
        else if (arg == "--start-sim" && c != "list")
            options.startSim = true;
        else if (arg == "--connect-timeout" && c != "list") {
            options.connectTimeout = duration(i, arg);
            options.connectTimeoutGiven = true;
        } else if (arg == "--listen" && c == "serve")
            options.serve.listen = value(i, arg);
        else if (arg == "--token-file" && c == "serve")
            options.serve.tokenFile = value(i, arg);
        else if (arg == "--tls-cert" && c == "serve")
            options.serve.tlsCert = value(i, arg);
        else if (arg == "--tls-key" && c == "serve")
            options.serve.tlsKey = value(i, arg);
        else if (arg == "--junit" && c == "run")
            options.junit = value(i, arg);
        else if (arg == "--vcd" && (c == "run" || c == "trace"))
            options.vcd = value(i, arg);
        else if (arg == "--png" && c == "snapshot")
            options.png = value(i, arg);
        else if (arg == "--record" && c == "watch")
            options.record = value(i, arg);
        else if (arg == "--update-references" && c == "run")
            options.updateReferences = true;
        else if (arg == "--for" && c == "trace")
            options.duration = duration(i, arg);
        else if (arg == "--help" || arg == "-h")
            throw UsageError{};
        else if (!arg.empty() && arg[0] == '-' && arg != "-")
            throw UsageError{"unknown option \"" + arg + "\" for " + c};
        else if (c == "run")
            options.scenarios.push_back(arg);
        else
            throw UsageError{"unexpected argument \"" + arg + "\""};
    }
    // Required arguments can only be checked after the loop, since options may come in any order.
    if (c == "run" && options.scenarios.empty())
        throw UsageError{"run needs at least one scenario file"};
    if (c == "trace" && options.vcd.empty())
        throw UsageError{"trace needs --vcd FILE"};
    if (c == "snapshot" && options.png.empty())
        throw UsageError{"snapshot needs --png FILE"};
    // Checked here, so a typo is not taken for "any simulation".
    if (const char *pid = std::getenv(SIM_PID_VARIABLE); pid && *pid && c != "list") {
        // Nine digits at most keep the number within a 32-bit int: 999999999 passes, 1234567890 is
        // refused for its length, "0" for its value and "-5" for its sign. An empty variable
        // counts as not set.
        const std::string text = pid;
        if (text.find_first_not_of("0123456789") != std::string::npos || std::atol(pid) <= 0 || text.size() > 9)
            throw UsageError{std::string(SIM_PID_VARIABLE) + "=\"" + text + "\" is not a process id"};
    }
    return options;
}

// The signals that end a run, a trace or the view; blocked in every thread (children get them
// back at their defaults) and taken with sigwait where the command is ready for them.
sigset_t quitSignals()
{
    // Returned by value, so commandRun and main can add SIGUSR1 to their copies without changing
    // what the other commands wait for.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A simulation for this command alone (--start-sim), and the session to the board.
class Board
{
public:
    // Only ties the session to the state; nothing is started or connected before open.
    explicit Board(BoardState &state) : m_state(state), m_session(state) {}

    // An exit code when the board cannot be reached, nothing when connected.
    std::optional<int> open(const Options &options)
    {
        std::string error;
        if (options.startSim) {
            // Stored before it is started, so after a failed start close still finds it and calls
            // stop.
            m_simulation = std::make_unique<PrivateSimulation>();
            if (!m_simulation->start(&error)) {
                std::cerr << "boardctl: cannot start the simulation: " << error << std::endl;
                return EXIT_NO_SIMULATION;
            }
            ::setenv("VELMORA_SIMTOKEN_DIR", m_simulation->tokenDirectory().c_str(), 1);
            ::setenv(SIM_PID_VARIABLE, std::to_string(m_simulation->pid()).c_str(), 1);
        }
        // Comes after the two variables are set, because they name the token directory and the
        // simulation to pick. This way --start-sim leads to the private simulation and not to
        // another one that happens to run.
        const BoardSession::Outcome outcome = m_session.connect(options.connectTimeout, &error);
        if (outcome == BoardSession::Outcome::Connected)
            return std::nullopt;
        std::cerr << "boardctl: " << error << " within " << formatDuration(options.connectTimeout) << std::endl;
        // Only a simulation started here has a log to show; it is printed before close stops the
        // simulation.
        if (m_simulation)
            std::cerr << "boardctl: the simulation's log:\n" << m_simulation->log();
        return EXIT_NO_SIMULATION;
    }

    // The session ends first and the private simulation after it, so the bridge does not lose its
    // simulation while it is still in use. Callers also use this after a failed open.
    void close()
    {
        // What the bridge says while it ends is no news to the user.
        m_state.setObserver(nullptr);
        m_session.close();
        if (m_simulation)
            m_simulation->stop();
    }

    BoardSession &session() { return m_session; }

private:
    // Not owned: the state must outlive the Board, which is why each command declares it first.
    BoardState &m_state;
    // Null unless --start-sim was given.
    std::unique_ptr<PrivateSimulation> m_simulation;
    // Declared after the simulation, so it is destroyed before it, the same order as in close.
    BoardSession m_session;
};

// Bridge messages (not port lines, not echoes) go to standard error as they come.
void showRelayMessages(BoardState &state)
{
    // The search from position 0 backwards matches only at the start of the line, so a message
    // with "IN:" further in is still shown. The lambda captures nothing and can therefore outlive
    // this function.
    state.setObserver([](const std::string &line, Clock::time_point) {
        if (line.empty() || line.rfind("IN:", 0) == 0 || board::parseRelayLine(line))
            return;
        std::cerr << "PinRelay: " << line << std::endl;
    });
}

// Lets commandRun do without the drawing set-up when no step of any scenario needs a picture.
bool takesPictures(const std::vector<Scenario> &scenarios)
{
    for (const Scenario &scenario : scenarios)
        for (const Step &step : scenario.steps)
            if (step.kind == StepKind::Screenshot || step.kind == StepKind::ExpectScreenshot)
                return true;
    return false;
}

int commandList(const Options &options)
{
    const std::vector<ListedSimulation> simulations = listSimulations(LIST_ANSWER_TIMEOUT_MS);
    std::cout << (options.json ? listingJson(simulations) : listingTable(simulations)) << std::flush;
    // Finding no simulation is not a failure here: an empty list also gives 0, not 3.
    return EXIT_PASSED;
}

// Reads every scenario before it touches the trace file or the board, so a mistake in the last
// file costs no started simulation. Then it connects, runs the scenarios in order, shuts the link
// down and only then counts and writes the reports.
int commandRun(const Options &options)
{
    std::vector<Scenario> scenarios;
    bool valid = true;
    for (const std::string &file : options.scenarios) {
        ScenarioError error;
        std::optional<Scenario> scenario = readScenarioFile(file, &error);
        if (!scenario) {
            std::cerr << error.text() << std::endl;
            valid = false;
            // Goes on to the next file, so that one call reports the errors of all files.
            continue;
        }
        scenarios.push_back(std::move(*scenario));
    }
    if (!valid)
        return EXIT_USAGE;

    // The common time origin of the trace and the JUnit report.
    const Clock::time_point runStart = Clock::now();
    BoardState state;
    board::VcdWriter trace;
    if (!options.vcd.empty()) {
        std::string error;
        // Opened before the board link, so a path that cannot be written ends the command before a
        // simulation is started.
        if (!trace.open(options.vcd, &error, runStart)) {
            std::cerr << "boardctl: cannot record the trace: " << error << std::endl;
            return EXIT_USAGE;
        }
        state.setTrace(&trace);
    }
    showRelayMessages(state);
    // Declared after the state and the trace, so it is destroyed while both still exist.
    Board boardLink(state);

    // A quit signal ends every wait at once; the run then stops and cleans up as usual.
    std::atomic<bool> interrupted{false};
    sigset_t watched = quitSignals();
    sigaddset(&watched, SIGUSR1);
    // Waits for one signal and ends. A second Ctrl-C during the clean-up stays blocked and
    // pending, so it does not cut the clean-up short.
    std::thread signalWatcher([&] {
        int signal = 0;
        sigwait(&watched, &signal);
        if (signal == SIGUSR1)
            return;
        // Set before the waits are ended, so a wait that returns because of the interrupt finds
        // the flag already true.
        interrupted = true;
        state.interrupt();
    });
    // Also right when a quit signal has ended the watcher already: until it is joined, its handle
    // stays valid.
    auto stopWatcher = [&] {
        // SIGUSR1 only ends the watcher's wait (blocked everywhere, so it stays for sigwait).
        pthread_kill(signalWatcher.native_handle(), SIGUSR1);
        signalWatcher.join();
    };

    // Pictures are drawn on this thread, without a display.
    std::optional<picture::HeadlessGui> gui;
    if (options.updateReferences || takesPictures(scenarios))
        gui.emplace();

    std::vector<ScenarioResult> results;
    // The watcher is running by now, so a quit signal during the connecting is noticed too.
    std::optional<int> unreachable = boardLink.open(options);
    if (!unreachable) {
        ScenarioRunner runner(state, boardLink.session(), std::cout);
        runner.setUpdateReferences(options.updateReferences);
        for (const Scenario &scenario : scenarios) {
            // Looked at before each scenario; those not started get no result and are counted as
            // failed below.
            if (interrupted)
                break;
            results.push_back(runner.run(scenario));
        }
    }
    // Joined on both the connected and the unreachable path: the thread uses locals of this
    // function, and after the join the flag no longer changes.
    stopWatcher();
    boardLink.close();
    // If the user interrupted the connecting, this is skipped: there are no results, every
    // scenario counts as failed and the exit code is 1 instead of 3.
    if (unreachable && !interrupted) {
        trace.close();
        return *unreachable;
    }

    int passed = 0;
    int failed = 0;
    for (const ScenarioResult &result : results)
        (result.failure ? failed : passed)++;
    // Adds the scenarios that never ran. With 5 scenarios and an interrupt after 2 results, one of
    // them a failure, this gives 1 passed and 1 + 3 = 4 failed.
    failed += static_cast<int>(scenarios.size() - results.size());
    int code = failed ? EXIT_FAILED : EXIT_PASSED;
    if (!options.vcd.empty() && !trace.close()) {
        std::cerr << "boardctl: the trace " << options.vcd << " is incomplete: " << trace.error() << std::endl;
        code = EXIT_FAILED;
    }
    if (!options.junit.empty()) {
        std::string error;
        // Gets only the results, so scenarios that never started appear in the printed totals but
        // are not passed to the report.
        if (!writeJUnitReport(options.junit, results, runStart, &error)) {
            std::cerr << "boardctl: cannot write the JUnit report: " << error << std::endl;
            code = EXIT_FAILED;
        }
    }
    if (interrupted)
        std::cout << "interrupted" << std::endl;
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return code;
}

int commandSnapshot(const Options &options)
{
    picture::HeadlessGui gui;
    BoardState state;
    showRelayMessages(state);
    Board boardLink(state);
    if (const std::optional<int> failed = boardLink.open(options)) {
        boardLink.close();
        return *failed;
    }
    // The bridge passes on the ports' levels as it connects; the picture waits for them briefly.
    state.waitUntil(
        [](const BoardState::Snapshot &s) {
            return s.outputs[board::LED_PORT] && s.outputs[board::LEFT_DIGIT_PORT] && s.outputs[board::RIGHT_DIGIT_PORT];
        },
        Clock::now() + SNAPSHOT_LEVELS_WAIT);
    std::string error;
    const bool saved = saveScreenshot(state, options.png, &error);
    // Closed before the result is looked at, so a failed save shuts the link down as well.
    boardLink.close();
    if (!saved) {
        std::cerr << "boardctl: cannot save the board picture: " << error << std::endl;
        return EXIT_FAILED;
    }
    return EXIT_PASSED;
}

int commandTrace(const Options &options)
{
    BoardState state;
    board::VcdWriter trace;
    std::string error;
    if (!trace.open(options.vcd, &error)) {
        std::cerr << "boardctl: cannot record the trace: " << error << std::endl;
        return EXIT_USAGE;
    }
    state.setTrace(&trace);
    showRelayMessages(state);
    Board boardLink(state);
    if (const std::optional<int> failed = boardLink.open(options)) {
        boardLink.close();
        trace.close();
        return *failed;
    }
    std::cerr << "boardctl: recording to " << options.vcd
              << (options.duration ? " for " + formatDuration(*options.duration) : std::string(" until Ctrl-C"))
              << std::endl;
    // Main has blocked these signals already, as sigwait requires. One that arrived during the
    // connecting is still pending and ends the recording at once.
    const sigset_t signals = quitSignals();
    if (options.duration) {
        const auto ms = options.duration->count();
        // Splits the duration into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500 *
        // 1000000 = 500000000 ns, which stays below the one billion that timespec allows.
        timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
        // Returns the signal number for a quit signal and fails with EAGAIN when the time is up;
        // both end the loop. Only EINTR, an interruption by some other signal, waits again.
        while (sigtimedwait(&signals, nullptr, &wait) < 0 && errno == EINTR) {
        }
    } else {
        int signal = 0;
        sigwait(&signals, &signal);
    }
    // The link ends first, then the trace is detached, then closed, so nothing is written to a
    // closed trace.
    boardLink.close();
    state.setTrace(nullptr);
    if (!trace.close()) {
        std::cerr << "boardctl: the trace " << options.vcd << " is incomplete: " << trace.error() << std::endl;
        return EXIT_FAILED;
    }
    return EXIT_PASSED;
}

int commandWatch(const Options &options)
{
    // Both are needed: keys are read from the one and the board is drawn on the other.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::cerr << "boardctl: watch needs a terminal" << std::endl;
        return EXIT_USAGE;
    }
    BoardState state;
    Board boardLink(state);
    // Checkpoints, restores and restarts made meanwhile (from anywhere) are steps of a recording.
    if (!options.record.empty())
        boardLink.session().reportSessionSteps();
    if (const std::optional<int> failed = boardLink.open(options)) {
        boardLink.close();
        return *failed;
    }
    // With --record, what the bridge relays from now on becomes a scenario; the reader thread
    // feeds the recorder.
    std::mutex recorderMutex;
    // Null without --record. It is set before the observers are installed and not replaced later,
    // so the null checks need no lock; calls into it do. The observers hold it and the mutex by
    // reference and have to be detached before this function returns.
    std::unique_ptr<ScenarioRecorder> recorder;
    if (!options.record.empty()) {
        // The recording starts from the levels as they are now, not from a fresh board: inputs as
        // the session holds them, outputs as the state last saw them.
        std::array<std::uint32_t, board::PORT_COUNT> inputs{};
        for (int port = 0; port < board::PORT_COUNT; ++port)
            inputs[static_cast<std::size_t>(port)] = boardLink.session().input(port);
        // The file name without folder and extension: "rec/blink.yaml" gives the scenario name
        // "blink".
        const std::string name = std::filesystem::path(options.record).stem().string();
        recorder = std::make_unique<ScenarioRecorder>(name, inputs, state.snapshot().outputs, Clock::now());
        state.setPortObserver([&](const board::PortEvent &event, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(recorderMutex);
            recorder->portEvent(event, at);
        });
        state.setObserver([&](const std::string &line, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(recorderMutex);
            recorder->relayLine(line, at);
        });
        boardLink.session().setSerialObserver([&](const std::string &bytes, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(recorderMutex);
            recorder->serialReceived(bytes, at);
        });
    }
    // Handed to the view with or without a recording; without one it does nothing.
    const std::function<void(const std::string &, Clock::time_point)> serialSent =
        [&](const std::string &bytes, Clock::time_point at) {
            if (!recorder)
                return;
            std::lock_guard<std::mutex> lock(recorderMutex);
            recorder->serialSent(bytes, at);
        };
    const std::string title =
        "boardctl watch: simulation " + std::to_string(boardLink.session().simulationPid()) +
        (recorder ? "   recording to " + options.record : std::string()) + "   (q quits)";
    // A signal that ends the view leaves this at 0 just as q does, since the view's return value
    // is not used.
    int code = EXIT_PASSED;
    try {
        runWatchView(state, boardLink.session(), title, quitSignals(), serialSent);
    } catch (const std::exception &e) {
        // The function carries on after an exception, so what was recorded so far is still
        // written; the exit code 1 is returned at the end.
        std::cerr << "boardctl: " << e.what() << std::endl;
        code = EXIT_FAILED;
    }
    // Taken before the shutdown, so the time that closing takes does not lengthen the recorded
    // scenario.
    const Clock::time_point end = Clock::now();
    state.setPortObserver(nullptr);
    // What the bridge reported before the quit may still be on its way: the recording takes the
    // lines that come until the bridge has ended, as of the quit.
    if (recorder) {
        state.setObserver([&](const std::string &line, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(recorderMutex);
            recorder->relayLine(line, std::min(at, end));
        });
    }
    boardLink.session().setSerialObserver(nullptr);
    boardLink.close();
    state.setObserver(nullptr);
    if (recorder) {
        std::string yaml;
        {
            // The lock covers only the making of the text; the file is written after it is
            // released.
            std::lock_guard<std::mutex> lock(recorderMutex);
            yaml = recorder->yaml(end);
        }
        std::ofstream file(options.record, std::ios::binary | std::ios::trunc);
        file << yaml;
        // Closed by hand, because buffered text may reach the disk only now and a failure has to
        // show in the check that follows.
        file.close();
        if (!file) {
            std::cerr << "boardctl: cannot write the recording " << options.record << ": " << std::strerror(errno)
                      << std::endl;
            return EXIT_FAILED;
        }
        std::cerr << "boardctl: recorded the scenario " << options.record << std::endl;
    }
    return code;
}

// Takes its own copy of the options, because it completes the serve part with the general ones.
int commandServe(Options options)
{
    options.serve.startSim = options.startSim;
    // Without a time-out the page shows the wait for a simulation for as long as it lasts.
    if (options.connectTimeoutGiven)
        options.serve.connectTimeout = options.connectTimeout;
    return web::runServe(options.serve, quitSignals());
}

} // namespace

int main(int argc, char **argv)
{
    // Counts only as the sole argument; with anything after it, parseOptions rejects it as an
    // unknown command.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "boardctl " << BOARD_VERSION << "\n";
        return EXIT_PASSED;
    }
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError &error) {
        if (!error.what.empty())
            std::cerr << "boardctl: " << error.what << "\n";
        // Asked for, the usage is the output; after a mistake it goes with the error.
        (error.what.empty() ? std::cout : std::cerr) << USAGE;
        return error.what.empty() ? EXIT_PASSED : EXIT_USAGE;
    }
    // Writing to a bridge that has gone must fail the write, not end boardctl.
    std::signal(SIGPIPE, SIG_IGN);
    int code;
    if (options.command == "list") {
        // Runs with the signals unblocked, so Ctrl-C ends a listing right away by the default
        // action.
        code = commandList(options);
    } else {
        sigset_t signals = quitSignals();
        sigaddset(&signals, SIGUSR1);
        // Threads inherit the mask of the thread that creates them, so this must come before any
        // command starts one. An unblocked SIGUSR1 would end the process by default when
        // commandRun uses it to stop its watcher.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // The last branch needs no test for watch: parseOptions has refused every other name.
        if (options.command == "run")
            code = commandRun(options);
        else if (options.command == "trace")
            code = commandTrace(options);
        else if (options.command == "serve")
            code = commandServe(options);
        else if (options.command == "snapshot")
            code = commandSnapshot(options);
        else
            code = commandWatch(options);
    }
    // Everything that used the broker is gone by now.
    nVelmora::stopMiddleware();
    return code;
}
