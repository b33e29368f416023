// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for the panel's tests: waiting on the event loop, files, the fake bridge.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "panel/KVRARM1.h"

inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void spinEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Reaches the private handlers of the form, as the runner and the check boxes do.
class TForm1Probe {
public:
    static void newLine(TForm1& form, const QString& line, TOutputType type = otEntireLine)
    {
        form.BridgeNewLine(form.bridgeRunner(), line, type);
    }
    static quint32 readPortInputs(const TForm1& form, int port) { return form.ReadPortInputs(port); }
    static void sendPortInputs(TForm1& form, QObject* sender) { form.SendPortInputs(sender); }
};

// Environment for a form whose child is the fake bridge, in a mode of its own.
class FakeRelayEnvironment {
public:
    explicit FakeRelayEnvironment(const QByteArray& mode)
    {
        qputenv("BOARDPANEL_RELAY", FAKE_RELAY_PATH);
        qputenv("FAKE_RELAY_MODE", mode);
        qputenv("FAKE_RELAY_FILE", recordPath().toLocal8Bit());
        qputenv("FAKE_RELAY_PID", pidPath().toLocal8Bit());
        qunsetenv("FAKE_RELAY_EXIT");
        qunsetenv("FAKE_RELAY_IGNORE_TERM");
        qunsetenv("FAKE_RELAY_PLAY");
        qputenv("FAKE_RELAY_SCRIPT", path(QStringLiteral("script.txt")).toLocal8Bit());
    }
    ~FakeRelayEnvironment()
    {
        for (const char* name : {"BOARDPANEL_RELAY", "FAKE_RELAY_MODE", "FAKE_RELAY_FILE", "FAKE_RELAY_PID",
                                 "FAKE_RELAY_EXIT", "FAKE_RELAY_IGNORE_TERM", "FAKE_RELAY_PLAY", "FAKE_RELAY_SCRIPT"})
            qunsetenv(name);
    }
    // The commands of the script mode (see FakeRelay.cpp), one per line.
    void writeScript(const QStringList& commands) const
    {
        QFile file(path(QStringLiteral("script.txt")));
        if (file.open(QIODevice::WriteOnly))
            file.write((commands.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("stdin.txt")); }
    QString pidPath() const { return m_dir.filePath(QStringLiteral("pid.txt")); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray recorded() const { return readFile(recordPath()); }

private:
    QTemporaryDir m_dir;
};
