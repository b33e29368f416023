// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TDosCommand: runs a console program with its standard input and its merged standard output and
// standard error on pipes, delivers the output line by line and writes lines to its input.
//
// The child's standard output and standard error both go into one pipe of the runner's own, read
// through a socket notifier on the thread that owns the runner (the GUI thread in the panel). Each
// turn of the event loop reads at most READ_CHUNK bytes, splits them into lines and delivers them
// in order of arrival. So a flood of lines never blocks the event loop for long, and a busy panel
// simply reads later while the child waits on its full pipe, which bounds the memory a flood can
// take. (QProcess's own output channel would read everything the pipe holds, every turn, into a
// buffer without limit.) Standard input stays QProcess's channel, with its ordered write buffer.

#include <QByteArrayList>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>

#include <functional>

#include "LineSplitter.h"

// How much of a line a delivery carries: a whole line (otEntireLine), or, when a chunk read ends
// inside a line, the beginning received so far (otBeginningOfLine; the bridge prints its waiting
// text and dots without a line end). Only whole lines reach the log view.
enum TOutputType { otEntireLine, otBeginningOfLine };

// Receives every line the runner delivers (the panel's log view), a batch per chunk read.
class TLinesTarget {
public:
    virtual ~TLinesTarget() = default;
    virtual void addLines(const QStringList& lines) = 0;
};

class QSocketNotifier;

class TDosCommand : public QObject {
    Q_OBJECT
public:
    // Bytes of output read and delivered per turn of the event loop (about 1,200 port lines).
    static constexpr int READ_CHUNK = 16 * 1024;
    // At most this much of an unfinished line is delivered as its beginning.
    static constexpr int BEGINNING_LIMIT = 256;

    using TNewLineEvent = std::function<void(QObject* sender, const QString& newLine, TOutputType outputType)>;

    explicit TDosCommand(QObject* owner = nullptr);
    ~TDosCommand() override;

    TDosCommand(const TDosCommand&) = delete;
    TDosCommand& operator=(const TDosCommand&) = delete;

    void setOutputLines(TLinesTarget* lines) { m_outputLines = lines; }
    void setOnNewLine(TNewLineEvent handler) { m_onNewLine = std::move(handler); }
    // A program path, or a bare name looked up in the panel's own folder, then PATH.
    void setCommandLine(const QString& commandLine) { m_commandLine = commandLine; }
    QString CommandLine() const { return m_commandLine; }
    // The child's environment from the next Execute on; the panel's own by default.
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }

    // The published settings the panel keeps at their defaults.
    bool InputToOutput = false;
    int MaxTimeAfterBeginning = 0;
    int MaxTimeAfterLastOutput = 0;

    // Starts the child. When the program cannot be found or started, the runner simply ends.
    void Execute();
    // Writes `value` (followed by CR LF when `eol`) to the child's standard input, in call order.
    void SendLine(const QString& value, bool eol = true);
    // Ends the child if it still runs and waits for it; output not yet delivered is dropped.
    void Stop();

    bool isRunning() const;
    qint64 processId() const;
    // The program actually started (after the search); empty when none was found.
    QString program() const { return m_program; }
    // The child that ended was ended by a signal (its exit code then means nothing).
    bool crashed() const { return m_crashed; }

signals:
    // The child ended by itself (not through Stop), after its last line was delivered.
    void childEnded(int exitCode);
    // The program was found but could not be started (the system said so after Execute returned).
    void startFailed();

private:
    void readOutput();
    void childFinished(int exitCode, bool crashed);
    void outputEnded();
    void deliver(const QByteArrayList& lines);
    void closeOutput();

    QString m_commandLine;
    QString m_program;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    TLinesTarget* m_outputLines = nullptr;
    TNewLineEvent m_onNewLine;
    QProcess* m_process = nullptr;
    int m_outputFd = -1; // read end of the output pipe
    QSocketNotifier* m_outputNotifier = nullptr;
    bool m_childExited = false;
    int m_exitCode = 0;
    bool m_crashed = false;
    LineSplitter m_splitter;
    bool m_stopped = false;
    bool m_delivering = false; // inside a line handler: the process must outlive the call
};
