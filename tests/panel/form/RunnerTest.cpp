// SPDX-License-Identifier: GPL-3.0-or-later
// TDosCommand with a real child: lines in and out, the tail at the child's end, stop.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>

#include "PanelTestSupport.h"
#include "panel/DosCommand.h"

namespace {

// Runs TDosCommand against the fake relay program and checks the lines in both directions, the
// stop and the start of a program that does not exist. The command line, the handlers and the
// FAKE_RELAY_ variables are in place before Execute(). After it the tests spin the event loop
// through waitUntil or spinEvents, since output and the child's end reach them as events.
// Collected receives the lines as the output target, and processGone asks the system whether a
// child is left.
struct Collected : TLinesTarget {
    QStringList lines;
    int batches = 0;
    void addLines(const QStringList& more) override
    {
        lines += more;
        ++batches;
    }
};

// Signal 0 sends nothing and only tests whether the pid exists; ESRCH means that it does not. A
// child that has ended but was not waited for still exists here, so true also means that it was
// reaped. The check for pid > 0 matters because kill() takes 0 and negative numbers as process
// groups, and an empty pid file reads as 0.
bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(DosCommand, DeliversLinesInOrderWithTheTail)
{
    FakeRelayEnvironment env("play");
    QFile play(env.path("play.txt"));
    ASSERT_TRUE(play.open(QIODevice::WriteOnly));
    // Mixes CR LF, CR and LF as line ends. The lone LF after "fourth\r\n" makes the empty line,
    // and the last text has no end, so only the child's end can complete it.
    play.write("first\r\nsecond\rthird\nfourth\r\n\nlast without end");
    play.close();
    qputenv("FAKE_RELAY_PLAY", env.path("play.txt").toLocal8Bit());
    qputenv("FAKE_RELAY_EXIT", "1");

    TDosCommand runner;
    Collected log;
    QStringList handled;
    runner.setOutputLines(&log);
    runner.setOnNewLine([&](QObject* sender, const QString& line, TOutputType type) {
        EXPECT_EQ(sender, &runner);
        if (type == otEntireLine)
            handled.append(line);
    });
    QSignalSpy ended(&runner, &TDosCommand::childEnded);
    runner.setCommandLine(QString::fromLocal8Bit(FAKE_RELAY_PATH));
    runner.Execute();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    const QStringList expected{"first", "second", "third", "fourth", "", "last without end"};
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(log.lines, expected);
    // 3 is what the fake relay returns in play mode when FAKE_RELAY_EXIT is 1.
    EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
    EXPECT_FALSE(runner.isRunning());
}

TEST(DosCommand, WritesLinesInOrderWithCrLf)
{
    FakeRelayEnvironment env("record");
    TDosCommand runner;
    runner.setCommandLine(QString::fromLocal8Bit(FAKE_RELAY_PATH));
    runner.Execute();
    ASSERT_TRUE(waitUntil([&] { return runner.isRunning(); }));
    QByteArray expected;
    for (int i = 0; i < 500; ++i) {
        // For i = 499 this sends "4:$1f3", and the child must read it with CR LF added.
        runner.SendLine(QStringLiteral("%1:$%2").arg(i % 5).arg(i, 0, 16));
        expected += QStringLiteral("%1:$%2\r\n").arg(i % 5).arg(i, 0, 16).toLatin1();
    }
    // With false no line end is added, so the expected bytes stop at the text.
    runner.SendLine(QStringLiteral("no end"), false);
    expected += "no end";
    EXPECT_TRUE(waitUntil([&] { return env.recorded() == expected; })) << env.recorded().right(80).constData();
    runner.Stop();
    EXPECT_FALSE(runner.isRunning());
}

TEST(DosCommand, StopEndsAChildThatNeverReads)
{
    for (const char* ignoreTerm : {"0", "1"}) {
        FakeRelayEnvironment env("wait");
        qputenv("FAKE_RELAY_IGNORE_TERM", ignoreTerm);
        TDosCommand runner;
        QStringList handled;
        QString beginning;
        runner.setOnNewLine([&](QObject*, const QString& line, TOutputType type) {
            if (type == otEntireLine)
                handled.append(line);
            else
                beginning = line;
        });
        runner.setCommandLine(QString::fromLocal8Bit(FAKE_RELAY_PATH));
        runner.Execute();
        // The fake relay writes its pid before anything else; the file must have content before
        // the pid is read from it.
        ASSERT_TRUE(waitUntil([&] { return !readFile(env.pidPath()).isEmpty(); }));
        // The unfinished line is delivered as it grows, as its beginning only.
        ASSERT_TRUE(waitUntil([&] { return beginning.startsWith(QStringLiteral("Waiting for simulation to get ready..")); }))
            << beginning.toStdString();
        const qint64 pid = readFile(env.pidPath()).trimmed().toLongLong();
        spinEvents(300); // let its signal disposition be in place
        // Lines to a child that never reads are only buffered.
        for (int i = 0; i < 100; ++i)
            runner.SendLine(QStringLiteral("0:$FFFFFF3F"));
        runner.Stop();
        EXPECT_FALSE(runner.isRunning());
        EXPECT_TRUE(processGone(pid)) << "ignore SIGTERM " << ignoreTerm;
        EXPECT_TRUE(handled.isEmpty()); // the waiting text has no end of line yet
    }
}

TEST(DosCommand, MissingProgramJustEnds)
{
    TDosCommand runner;
    bool called = false;
    runner.setOnNewLine([&](QObject*, const QString&, TOutputType) { called = true; });
    // A bare name that is not found leaves program() empty, and SendLine and Stop without a child
    // must not produce a line.
    runner.setCommandLine(QStringLiteral("NoSuchBridgeProgram-7f3a"));
    runner.Execute();
    EXPECT_TRUE(runner.program().isEmpty());
    EXPECT_FALSE(runner.isRunning());
    runner.SendLine(QStringLiteral("0:$1"));
    spinEvents(50);
    runner.Stop();
    EXPECT_FALSE(called);

    TDosCommand broken;
    // Here the name is a full path, so the failure is that of starting the file itself.
    broken.setCommandLine(QStringLiteral("/nonexistent/folder/PinRelay"));
    broken.Execute();
    spinEvents(100);
    EXPECT_FALSE(broken.isRunning());
}
