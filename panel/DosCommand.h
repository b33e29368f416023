#pragma once
// TDosCommand: runs a console program with its standard input and its merged standard output and
// standard error on pipes, delivers the output line by line and writes lines to its input.
//
// The child's output is read by QProcess's pipe notifier on the thread that owns the runner (the
// GUI thread in the panel). Every chunk that arrives is split into lines and delivered at once, in
// order, so lines come to the form in the order of arrival without a queue between threads; a
// busy form simply reads later, and meanwhile the child blocks on its full pipe, which bounds the
// memory a flood of lines can take.

#include <QByteArrayList>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

#include "LineSplitter.h"

enum TOutputType { otEntireLine, otBeginningOfLine };

// Receives every line the runner delivers (the panel's log view), a batch per chunk read.
class TLinesTarget {
public:
    virtual ~TLinesTarget() = default;
    virtual void addLines(const QStringList& lines) = 0;
};

class TDosCommand : public QObject {
    Q_OBJECT
public:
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

signals:
    // The child ended by itself (not through Stop), after its last line was delivered.
    void childEnded(int exitCode);

private:
    void readOutput();
    void childFinished(int exitCode);
    void deliver(const QByteArrayList& lines);

    QString m_commandLine;
    QString m_program;
    TLinesTarget* m_outputLines = nullptr;
    TNewLineEvent m_onNewLine;
    QProcess* m_process = nullptr;
    LineSplitter m_splitter;
    bool m_stopped = false;
    bool m_delivering = false; // inside a line handler: the process must outlive the call
};
