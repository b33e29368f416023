// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for the whole-system tests: a scratch folder per test, BoardSim as a child whose trace
// lines are collected, waits that keep the Qt event loop turning, and a look at other processes
// through /proc. Every wait has a deadline; every process started here is killed and reaped by its
// owner's destructor, also when an assertion fails.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "tests/common/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace e2e {

// Generous for sanitizer builds on a busy machine; the normal case is far quicker.
constexpr int DEADLINE_MS = 20000;

// Keeps the event loop turning (in short sleeps, not a busy loop) until `done` or the deadline.
inline bool waitUntil(const std::function<bool()>& done, int ms = DEADLINE_MS)
{
    return QTest::qWaitFor(done, ms);
}

// A fresh folder, removed with everything in it at the end, with its paths as Qt strings.
class ScratchFolder {
public:
    bool valid() const { return m_directory.valid(); }
    QString path() const { return QString::fromStdString(m_directory.path()); }
    // A sub-folder, created on first use.
    QString folder(const QString& name) const
    {
        return QString::fromStdString(m_directory.folder(name.toStdString()));
    }

private:
    testsupport::TemporaryDirectory m_directory{"board-e2e"};
};

// A child program with its standard output and standard error merged and split into lines as
// they arrive (while the event loop turns). Killed and reaped when the owner goes.
class ChildProgram {
public:
    ChildProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                 const QProcessEnvironment& environment)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setWorkingDirectory(workingFolder);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
        m_process.start();
        m_process.waitForStarted(DEADLINE_MS);
    }
    ~ChildProgram() { kill(); }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QProcess& process() { return m_process; }

    void write(const QString& line) { m_process.write(line.toLocal8Bit() + '\n'); }

    // SIGKILL, then reap.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(DEADLINE_MS);
    }
    bool waitForExit(int ms = DEADLINE_MS)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, ms);
    }

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    const QStringList& lines() const { return m_lines; }
    // Lines from index `from` on that start with `prefix`.
    QStringList linesSince(int from, const QString& prefix = QString()) const
    {
        QStringList found;
        for (int i = from; i < m_lines.size(); ++i)
            if (m_lines[i].startsWith(prefix))
                found.append(m_lines[i]);
        return found;
    }
    bool waitForLine(const QString& line, int from = 0, int ms = DEADLINE_MS)
    {
        return waitUntil([&] { return m_lines.indexOf(line, from) >= 0; }, ms);
    }
    // Everything so far, for failure messages.
    std::string transcript() const { return m_lines.join(QLatin1Char('\n')).toStdString(); }

private:
    void collect()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromLocal8Bit(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

// True when no process with this id exists any more (a zombie counts as gone: it has ended).
inline bool processGone(qint64 pid)
{
    if (pid <= 0)
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// Ids of the live children of `parent`, with the program each runs (/proc/<pid>/exe).
struct ChildInfo {
    qint64 pid;
    QString program;
};
inline std::vector<ChildInfo> childrenOf(qint64 parent)
{
    std::vector<ChildInfo> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // After "pid (comm) ": state, then the parent's id.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != parent || fields[0] == "Z")
            continue;
        children.push_back({pid, QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))});
    }
    return children;
}

// Kills a process that is not our child (one the panel started) if it is still there at the end.
class StrayGuard {
public:
    ~StrayGuard()
    {
        if (pid > 0 && !processGone(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    qint64 pid = 0;
};

// Waits until the panel process `panel` has started its bridge; the guard then holds the bridge.
inline bool waitForBridgeOf(qint64 panel, StrayGuard& relay)
{
    return waitUntil([&] {
        for (const ChildInfo& child : childrenOf(panel))
            relay.pid = child.pid;
        return relay.pid > 0;
    });
}

} // namespace e2e
