#include "DosCommand.h"

#include <QCoreApplication>
#include <QDir>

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
    m_program = m_commandLine.contains(QLatin1Char('/'))
                    ? m_commandLine
                    : findRelayProgram(m_commandLine, QCoreApplication::applicationDirPath(),
                                       qEnvironmentVariable("PATH"));
    if (m_program.isEmpty())
        return;

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProgram(m_program);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TDosCommand::readOutput);
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
        childFinished(exitCode);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            m_program.clear();
    });
    m_process->start(QIODevice::ReadWrite);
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
    if (m_stopped || !m_process)
        return;
    QByteArrayList lines;
    m_splitter.feed(m_process->readAllStandardOutput(), lines);
    deliver(lines);
}

void TDosCommand::childFinished(int exitCode)
{
    if (m_stopped)
        return;
    QByteArrayList lines;
    m_splitter.feed(m_process->readAllStandardOutput(), lines);
    QByteArray tail;
    if (m_splitter.takeTail(tail))
        lines.append(tail);
    deliver(lines);
    emit childEnded(exitCode);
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
        process->deleteLater(); // Stop came from a line handler, inside the process's own signal
    else
        delete process;
}
