// SPDX-License-Identifier: GPL-3.0-or-later
#include "DosCommand.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "RelayLocator.h"

namespace {

// How long a child gets to end after SIGTERM before it is killed.
constexpr int TERMINATE_GRACE_MS = 1000;

} // namespace

TDosCommand::TDosCommand(QObject* owner)
    : QObject(owner)
{
}

TDosCommand::~TDosCommand()
{
    Stop();
}

void TDosCommand::Execute()
{
    if (m_process)
        return;
    m_stopped = false;
    m_childExited = false;
    m_crashed = false;
    m_exitCode = 0;
    m_splitter = LineSplitter();
    m_program = m_commandLine.contains(QLatin1Char('/'))
                    ? m_commandLine
                    : findRelayProgram(m_commandLine, QCoreApplication::applicationDirPath(),
                                       qEnvironmentVariable("PATH"));
    if (m_program.isEmpty())
        return;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const int writeEnd = fds[1];
    m_outputFd = fds[0];
    ::fcntl(m_outputFd, F_SETFL, ::fcntl(m_outputFd, F_GETFL) | O_NONBLOCK);

    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setProcessEnvironment(m_environment);
    // The child's standard output and standard error are both the write end of our pipe; dup2
    // clears close-on-exec on the copies, so only they survive the exec.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::dup2(writeEnd, STDERR_FILENO);
    });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        childFinished(exitCode, status == QProcess::CrashExit);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_program.clear();
            emit startFailed();
        }
    });
    m_process->start(QIODevice::ReadWrite);
    ::close(writeEnd); // the child holds the only write end now: end of file when it ends

    if (m_process->state() == QProcess::NotRunning) {
        closeOutput();
        return;
    }
    m_outputNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Read, this);
    connect(m_outputNotifier, &QSocketNotifier::activated, this, &TDosCommand::readOutput);
}

bool TDosCommand::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 TDosCommand::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void TDosCommand::SendLine(const QString& value, bool eol)
{
    if (!isRunning())
        return;
    QByteArray bytes = value.toLocal8Bit();
    if (eol)
        bytes += "\r\n";
    // QProcess keeps one write buffer, so lines reach the child in the order they were sent.
    m_process->write(bytes);
}

void TDosCommand::readOutput()
{
    if (m_stopped || m_outputFd < 0)
        return;
    char buffer[READ_CHUNK];
    const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        outputEnded();
        return;
    }
    QByteArrayList lines;
    m_splitter.feed(QByteArray::fromRawData(buffer, n), lines);
    deliver(lines);
    if (m_splitter.hasTail() && m_onNewLine && !m_stopped) {
        const QString beginning = QString::fromLocal8Bit(m_splitter.partial().left(BEGINNING_LIMIT));
        m_delivering = true;
        m_onNewLine(this, beginning, otBeginningOfLine);
        m_delivering = false;
    }
}

void TDosCommand::childFinished(int exitCode, bool crashed)
{
    m_childExited = true;
    m_exitCode = exitCode;
    m_crashed = crashed;
    // The pipe may still hold output; its end of file completes the child's end.
    if (m_outputFd < 0 && !m_stopped)
        emit childEnded(m_exitCode);
}

void TDosCommand::outputEnded()
{
    closeOutput();
    QByteArray tail;
    if (m_splitter.takeTail(tail))
        deliver({tail});
    if (m_childExited && !m_stopped)
        emit childEnded(m_exitCode);
}

void TDosCommand::closeOutput()
{
    if (m_outputNotifier) {
        m_outputNotifier->setEnabled(false);
        m_outputNotifier->deleteLater();
        m_outputNotifier = nullptr;
    }
    if (m_outputFd >= 0) {
        ::close(m_outputFd);
        m_outputFd = -1;
    }
}

void TDosCommand::deliver(const QByteArrayList& lines)
{
    if (lines.isEmpty())
        return;
    QStringList text;
    text.reserve(lines.size());
    for (const QByteArray& line : lines)
        text.append(QString::fromLocal8Bit(line));
    if (m_outputLines)
        m_outputLines->addLines(text);
    if (!m_onNewLine)
        return;
    m_delivering = true;
    for (const QString& line : text) {
        if (m_stopped)
            break; // a handler closed the panel; nothing is handled after that
        m_onNewLine(this, line, otEntireLine);
    }
    m_delivering = false;
}

void TDosCommand::Stop()
{
    m_stopped = true;
    closeOutput();
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(TERMINATE_GRACE_MS)) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
    process->close();
    if (m_delivering)
        process->deleteLater(); // Stop came from a line handler, inside a signal of ours
    else
        delete process;
}
