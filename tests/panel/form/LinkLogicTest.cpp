// SPDX-License-Identifier: GPL-3.0-or-later
// The plain pieces of the panel's link to the simulation: the connection state as the bridge's
// lines and exit move it, the command line, the switch keys, the dimmed pictures and the list of
// announced simulations read from token files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "panel/AnnouncedSimulations.h"
#include "picture/BoardPicture.h"
#include "panel/ConnectionState.h"
#include "panel/PanelOptions.h"
#include "panel/SwitchKeys.h"

using Kind = ConnectionState::Kind;

namespace {

// One event for the state: a whole line, the beginning of one, or the bridge's end.
struct Event {
    // Line and Beginning use text, Exit uses exitCode. Crash and NotFound need neither, so the
    // tables write them with an empty text.
    enum Type { Line, Beginning, Exit, Crash, NotFound } type;
    QString text;
    int exitCode = 0;
};

// These three keep the tables short. The members are filled in order, so exitWith has to pass an
// empty text to reach exitCode.
Event line(const char* text) { return {Event::Line, QString::fromUtf8(text)}; }
Event beginning(const char* text) { return {Event::Beginning, QString::fromUtf8(text)}; }
Event exitWith(int code) { return {Event::Exit, {}, code}; }

// Turns one event into the matching call on the state and hands back that call's answer, which
// tells whether anything changed. The return after the switch is reached only by a value outside
// the enum.
bool apply(ConnectionState& state, const Event& event)
{
    switch (event.type) {
    case Event::Line:
        return state.lineReceived(event.text);
    case Event::Beginning:
        return state.beginningReceived(event.text);
    case Event::Exit:
        return state.bridgeEnded(event.exitCode, false);
    case Event::Crash:
        // The flag marks an end by a signal. The "killed" row expects "PinRelay ended by a signal"
        // without a number, so the 9 given here must not show up in the text.
        return state.bridgeEnded(9, true);
    case Event::NotFound:
        return state.bridgeNotFound();
    }
    return false;
}

} // namespace

// Before any event the state already has a text to show, so a panel can display it without waiting
// for the bridge.
TEST(ConnectionState, StartsWaiting)
{
    ConnectionState state;
    EXPECT_EQ(state.kind(), Kind::Waiting);
    EXPECT_FALSE(state.connected());
    EXPECT_EQ(state.text(), QStringLiteral("waiting for a simulation"));
}

// Each row plays a whole run of the bridge and checks only where it ends. What the single calls
// return is the subject of ReportsChangesOnly.
TEST(ConnectionState, SequencesOfBridgeOutput)
{
    struct Case {
        const char* name;
        std::vector<Event> events;
        Kind kind;
        const char* text;
        // Stays 0 when no process id is known: a port line proves a connection but names no
        // process, and a loss takes the old id away again.
        qint64 pid;
    };
    // The rows depend on order. The beginning of a waiting line turns Connected into Waiting, but
    // after "Simulation lost" the same text leaves the state at Lost. Exit code 3 means another
    // bridge with or without its ERROR line, which only adds the PID. For other codes the text
    // quotes the last error line: with two ERROR lines and a Warning after them, the second ERROR
    // is shown. A run without errors, such as the one ended with code 0, gets no such addition.
    const Case cases[] = {
        {"waiting text and dots", {beginning("Waiting for simulation to get ready."), beginning("Waiting for simulation to get ready...")},
         Kind::Waiting, "waiting for a simulation", 0},
        {"connected with pid and host",
         {beginning("Waiting for simulation to get ready.."), line("Waiting for simulation to get ready.."), line(""),
          line("Connected to simulation (PID 4242, host lab7).")},
         Kind::Connected, "connected to simulation PID 4242", 4242},
        {"a port line alone means connected", {line("2:$ffffffc0")}, Kind::Connected, "connected to a simulation", 0},
        {"echo lines say nothing", {line("IN:0:$ffffff3f")}, Kind::Waiting, "waiting for a simulation", 0},
        {"lost, waiting again",
         {line("Connected to simulation (PID 7, host h)."), line("1:$00000000"),
          line("Simulation lost; waiting for a new one."), beginning("Waiting for simulation to get ready."),
          beginning("Waiting for simulation to get ready....")},
         Kind::Lost, "simulation lost, waiting for a new one", 0},
        {"lost, then a new one",
         {line("Connected to simulation (PID 7, host h)."), line("Simulation lost; waiting for a new one."),
          line("Waiting for simulation to get ready..."), line("Connected to simulation (PID 8, host h).")},
         Kind::Connected, "connected to simulation PID 8", 8},
        {"a port line after a loss: connected again, also when the bridge does not announce it",
         {line("2:$ffffffc0"), line("Simulation lost; waiting for a new one."),
          beginning("Waiting for simulation to get ready."), line("3:$ffffff00")},
         Kind::Connected, "connected to a simulation", 0},
        {"a connected bridge that waits again without a word",
         {line("Connected to simulation (PID 7, host h)."), beginning("Waiting for simulation to get ready.")},
         Kind::Waiting, "waiting for a simulation", 0},
        {"another bridge",
         {line("Connected to simulation (PID 7, host h)."),
          line("ERROR: another PinRelay (PID 3131) is connected to this simulation."), exitWith(3)},
         Kind::AnotherBridge, "another PinRelay (PID 3131) serves this simulation", 0},
        {"exit code 3 alone", {exitWith(3)}, Kind::AnotherBridge, "another PinRelay serves this simulation", 0},
        {"ended with the last error",
         {line("ERROR: ignored input line \"x\": not a port line"),
          line("ERROR: the simulation (pid 12) does not offer the service \"vlmExtApps\" (name service error code 1)."),
          line("Warning: Middleware not shut down!"), exitWith(2)},
         Kind::Ended,
         "PinRelay ended with exit code 2: ERROR: the simulation (pid 12) does not offer the service \"vlmExtApps\" "
         "(name service error code 1).",
         0},
        {"fatal mailbox failure",
         {line("Connected to simulation (PID 7, host h)."), line(""),
          line("FATAL ERRO: could not create HARDWARE.FGPIO_2.DigitalOut mailbox."), exitWith(255)},
         Kind::Ended, "PinRelay ended with exit code 255: FATAL ERRO: could not create HARDWARE.FGPIO_2.DigitalOut mailbox.",
         0},
        {"terminator", {line("Connected to simulation (PID 7, host h)."), line("IN:2:$9999"), exitWith(0)}, Kind::Ended,
         "PinRelay ended with exit code 0", 0},
        {"killed", {line("Connected to simulation (PID 7, host h)."), {Event::Crash, {}}}, Kind::Ended,
         "PinRelay ended by a signal", 0},
        {"not found", {{Event::NotFound, {}}}, Kind::NotFound, "PinRelay not found", 0},
    };
    // The checks are EXPECTs, so one wrong row does not hide the others; the name streamed into
    // each tells which row failed.
    for (const Case& c : cases) {
        // A new state for each row, since a kind, PID or error left from the row before would
        // change the result.
        ConnectionState state;
        for (const Event& event : c.events)
            apply(state, event);
        EXPECT_EQ(state.kind(), c.kind) << c.name;
        EXPECT_EQ(state.text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(state.simulationPid(), c.pid) << c.name;
        // connected() has to agree with kind() in every row, so Lost and Ended count as not
        // connected even after a connection earlier in the run.
        EXPECT_EQ(state.connected(), c.kind == Kind::Connected) << c.name;
    }
}

// The calls return true only if the state they leave differs from the one before. All steps share
// one state, so their order matters: each expectation builds on the lines above it.
TEST(ConnectionState, ReportsChangesOnly)
{
    ConnectionState state;
    // The state begins as Waiting, so a waiting text brings nothing new.
    EXPECT_FALSE(state.beginningReceived(u"Waiting for simulation to get ready."));
    EXPECT_TRUE(state.lineReceived(u"Connected to simulation (PID 5, host a)."));
    EXPECT_EQ(state.simulationHost(), QStringLiteral("a"));
    EXPECT_FALSE(state.lineReceived(u"3:$000000ff")); // port lines while connected change nothing
    EXPECT_FALSE(state.lineReceived(u"Connected to simulation (PID 5, host a)."));
    // The kind stays Connected, but going from PID 5 to PID 6 is a change of its own, while the
    // repeated PID 5 line above is not.
    EXPECT_TRUE(state.lineReceived(u"Connected to simulation (PID 6, host a)."));
    // An error line during a connection does not count as a change; the text of an error matters
    // once the bridge has ended.
    EXPECT_FALSE(state.lineReceived(u"ERROR: ignored input line \"q\""));
    EXPECT_TRUE(state.lineReceived(u"Simulation lost; waiting for a new one."));
    EXPECT_FALSE(state.lineReceived(u"Simulation lost; waiting for a new one."));
    // The state is Lost at this point, so going back to Waiting is reported as a change.
    EXPECT_TRUE(state.bridgeStarted()); // a new bridge starts from scratch
    EXPECT_EQ(state.kind(), Kind::Waiting);
    // No error may carry over, or the end of the new bridge could be explained with a message from
    // the old one.
    EXPECT_TRUE(state.lastError().isEmpty());
}

// Checks the action together with both file names and the error text, so a row also proves that
// the fields it leaves empty stay empty.
TEST(PanelOptions, CommandLines)
{
    using Action = PanelOptions::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string trace;
        std::string record;
        std::string error;
    };
    // Arguments are taken from left to right and the first one that settles the matter wins:
    // "--bogus" before "--help" is an error. Help drops a file name already read, so "--trace
    // a.vcd --help" expects an empty trace. An option must match as a whole: "--recording" is
    // unknown and not "--record" with something added. A missing name and an empty one after "="
    // give the same error.
    const Case cases[] = {
        {{}, Action::Run, "", "", ""},
        {{"--help"}, Action::Help, "", "", ""},
        {{"-h"}, Action::Help, "", "", ""},
        {{"--version"}, Action::Version, "", "", ""},
        {{"-V"}, Action::Version, "", "", ""},
        {{"--trace", "run.vcd"}, Action::Run, "run.vcd", "", ""},
        {{"--trace=run.vcd"}, Action::Run, "run.vcd", "", ""},
        {{"--trace", "a.vcd", "--help"}, Action::Help, "", "", ""},
        {{"--trace"}, Action::Error, "", "", "option --trace needs a file name"},
        {{"--trace="}, Action::Error, "", "", "option --trace needs a file name"},
        {{"--record", "s.yaml"}, Action::Run, "", "s.yaml", ""},
        {{"--record=s.yaml", "--trace", "t.vcd"}, Action::Run, "t.vcd", "s.yaml", ""},
        {{"--record"}, Action::Error, "", "", "option --record needs a file name"},
        {{"--record="}, Action::Error, "", "", "option --record needs a file name"},
        {{"--recording", "s.yaml"}, Action::Error, "", "", "unknown option '--recording'"},
        {{"--frobnicate"}, Action::Error, "", "", "unknown option '--frobnicate'"},
        {{"-x"}, Action::Error, "", "", "unknown option '-x'"},
        {{"file.vcd"}, Action::Error, "", "", "unexpected argument 'file.vcd'"},
        {{"--bogus", "--help"}, Action::Error, "", "", "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        const PanelOptions options = parsePanelOptions(c.arguments);
        // front() on an empty vector is undefined, and the first row has no arguments, so it gets
        // a name of its own.
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(options.action, c.action) << name;
        EXPECT_EQ(options.traceFile, c.trace) << name;
        EXPECT_EQ(options.recordFile, c.record) << name;
        EXPECT_EQ(options.error, c.error) << name;
    }
    // Looks for the synopsis anywhere in the text, so the rest of the help can change without
    // touching this test.
    EXPECT_NE(panelUsage().find("Usage: BoardPanel [--trace FILE.vcd] [--record FILE.yaml]"), std::string::npos);
}

// Both functions answer 0 for a key that is not theirs, which works because switches count from 1.
// The keys just outside each range, 0 and 5 or F9, are checked along with a key of the other
// group, so no tested key moves two kinds of switch.
TEST(SwitchKeyMap, KeysOfTheSwitches)
{
    using namespace SwitchKeyMap;
    EXPECT_EQ(tactSwitchOfKey(Qt::Key_1), 1);
    EXPECT_EQ(tactSwitchOfKey(Qt::Key_4), 4);
    EXPECT_EQ(tactSwitchOfKey(Qt::Key_0), 0);
    EXPECT_EQ(tactSwitchOfKey(Qt::Key_5), 0);
    EXPECT_EQ(tactSwitchOfKey(Qt::Key_F1), 0);
    EXPECT_EQ(dipSwitchOfKey(Qt::Key_F1), 1);
    EXPECT_EQ(dipSwitchOfKey(Qt::Key_F8), 8);
    EXPECT_EQ(dipSwitchOfKey(Qt::Key_F9), 0);
    EXPECT_EQ(dipSwitchOfKey(Qt::Key_1), 0);
}

TEST(BoardPicture, DimmedKeepsShapesButFadesColours)
{
    // The format needs an alpha channel, as the second pixel is fully transparent and has to stay
    // so.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgba(0, 0, 128, 0));
    const QImage dim = BoardPicture::dimmed(image);
    // Pure red moves towards grey: the red channel falls from 255 to 178 while green and blue rise
    // from 0 to 76. Red stays the strongest, so the colour can still be told.
    EXPECT_EQ(dim.pixel(0, 0), qRgb(178, 76, 76));
    // Transparent pixels keep alpha 0; otherwise the picture would gain a visible box around its
    // shape.
    EXPECT_EQ(qAlpha(dim.pixel(1, 0)), 0);
    EXPECT_NE(dim.pixel(0, 0), image.pixel(0, 0));
}

namespace {

// Writes a complete token file in which pid, host and major version can vary. It returns void
// because ASSERT_TRUE needs that, and a failed assertion leaves only this helper, not the calling
// test.
void writeToken(const QString& path, qint64 pid, const QString& host, const char* major = "1")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first arg call fills %1 and %2 in one pass; the second fills the lowest marker left,
    // which is %3. The data reaches the disk when file is destroyed at the end of the function, so
    // a caller can read the token right away.
    file.write(QStringLiteral("description = Stratavis simulator\nhost = %1\nmajorVersion = %2\nminorVersion = 0\n"
                              "path = /x/BoardSim\npid = %3\nregistrySIOR = IOR:00\nstartTime = Tue Dec 15 06:00:00 "
                              "2026\nstarterKey = \nuser = me\n")
                   .arg(host, QLatin1String(major))
                   .arg(pid)
                   .toUtf8());
}

} // namespace

// Puts tokens that must be listed next to ones that must be left out, each for a different reason,
// and compares the whole list at once.
TEST(AnnouncedSimulations, ValidTokensOfRunningProcesses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString host = thisHost();
    // This process and its parent give two ids that are in use on this host without starting
    // anything.
    const qint64 self = ::getpid();
    const qint64 parent = ::getppid();
    // A process id that runs no process: a child that has been reaped.
    pid_t gone = ::fork();
    // The child leaves through _exit so that it runs no exit handlers and does not write out
    // buffers copied from the test.
    if (gone == 0)
        ::_exit(0);
    // fork returns -1 on failure, and waitpid would take that as "any child".
    ASSERT_GT(gone, 0);
    int status = 0;
    // An ended child keeps its process id until it is waited for, so without this step the id
    // could still look alive.
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);

    writeToken(dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(self)), self, host);
    writeToken(dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(parent)), parent, host);
    // Well formed and from this host, but its process has ended, so it is missing from the
    // expected list.
    writeToken(dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(gone)), gone, host);
    // A process on another host cannot be looked up here, so this token is expected in the list
    // whatever runs locally under 17.
    writeToken(dir.filePath(QStringLiteral("simtoken.sim.elsewhere.17")), 17, QStringLiteral("elsewhere"));
    // Names a running process and differs from a good token in its major version, 2 instead of 1,
    // so that alone must keep it out.
    writeToken(dir.filePath(QStringLiteral("simtoken.sim.%1.99").arg(host)), self, host, "2"); // other protocol
    // The name fits the pattern but the content has only a pid, so the reader must pass over it
    // and still list the others.
    QFile invalid(dir.filePath(QStringLiteral("simtoken.sim.broken.1")));
    ASSERT_TRUE(invalid.open(QIODevice::WriteOnly));
    invalid.write("pid = 1\n");
    invalid.close();
    // The content is valid and only the file name is wrong, which shows that the name decides
    // whether a file is considered.
    writeToken(dir.filePath(QStringLiteral("notatoken")), self, host);

    const QList<AnnouncedSimulation> listed = announcedSimulations(dir.path() + QLatin1Char('/'));
    QList<AnnouncedSimulation> expected{
        {17, QStringLiteral("elsewhere"), dir.filePath(QStringLiteral("simtoken.sim.elsewhere.17"))},
        {parent, host, dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(parent))},
        {self, host, dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(self))},
    };
    // The list is expected in ascending order of pid. Which of the three ids is lowest depends on
    // the system, so the order cannot be written down in advance.
    std::sort(expected.begin(), expected.end(),
              [](const AnnouncedSimulation& a, const AnnouncedSimulation& b) { return a.pid < b.pid; });
    EXPECT_EQ(listed, expected);
    // The reader deletes nothing.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(gone))));
    // Tokens that cannot be used stay on disk as well, just like those of ended processes.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("simtoken.sim.broken.1"))));
    // A folder that does not exist lists nothing.
    EXPECT_TRUE(announcedSimulations(dir.filePath(QStringLiteral("none/"))).isEmpty());
}
