// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1, our own part: the bridge's start and restart, the connection state in the caption and
// the status mark, the choice of simulation and the trace recording.
#include "KVRARM1.h"
#include "SerialView.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcessEnvironment>

#include "picture/BoardPicture.h"
#include "LumDigits.h"
#include "StatusMark.h"
#include "board/SessionStepLine.h"
#include "board/VcdWriter.h"

namespace {

// The environment variable that makes PinRelay choose a simulation by its process id.
constexpr const char* SIM_PID_VARIABLE = "VELMORA_SIM_PID";

} // namespace

void TForm1::createLinkMenus()
{
    PopupMenu1->addSeparator();
    TraceStart = PopupMenu1->addAction(QStringLiteral("トレース記録開始..."));
    TraceStart->setObjectName(QStringLiteral("TraceStart"));
    TraceStop = PopupMenu1->addAction(QStringLiteral("トレース記録停止"));
    TraceStop->setObjectName(QStringLiteral("TraceStop"));
    connect(TraceStart, &QAction::triggered, this, [this] { traceStartClick(); });
    connect(TraceStop, &QAction::triggered, this, [this] { traceStopClick(); });
    updateTraceActions();
    createScenarioMenus();

    PopupMenu1->addSeparator();
    SimulationMenu = PopupMenu1->addMenu(QStringLiteral("シミュレーション選択"));
    SimulationMenu->setObjectName(QStringLiteral("SimulationMenu"));
    // Read when it opens, so it lists what is announced now.
    connect(SimulationMenu, &QMenu::aboutToShow, this, [this] { fillSimulationMenu(); });
}

void TForm1::startBridge()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ConnectionState::REPORT_CONNECTION_VARIABLE), QStringLiteral("1"));
    // Checkpoints, restores and restarts become lines of the bridge, for a scenario recording.
    environment.insert(QString::fromLatin1(board::REPORT_STEPS_VARIABLE), QStringLiteral("1"));
    if (m_chosenPid > 0)
        environment.insert(QString::fromLatin1(SIM_PID_VARIABLE), QString::number(m_chosenPid));
    BridgeRunner->setEnvironment(environment);

    m_connection.bridgeStarted();
    BridgeRunner->Execute();
    if (!BridgeRunner->isRunning())
        m_connection.bridgeNotFound();
    showConnection();
}

void TForm1::bridgeEnded(int exitCode)
{
    if (BridgeRunner && m_connection.bridgeEnded(exitCode, BridgeRunner->crashed()))
        showConnection();
}

void TForm1::showConnection()
{
    QString caption = CAPTION + QStringLiteral(" - ") + m_connection.text();
    if (m_recorder)
        caption += QStringLiteral(" - recording scenario %1").arg(QFileInfo(m_recordPath).fileName());
    // The application title stays the caption's text; Qt would otherwise append it to a caption
    // that no longer ends in it.
    if (!QGuiApplication::applicationDisplayName().isEmpty())
        QGuiApplication::setApplicationDisplayName(caption);
    setWindowTitle(caption);
    StatusMark->showState(m_connection);
    if (SerialView)
        SerialView->setSimulation(m_connection.connected() ? m_connection.simulationPid() : 0);
    // A picture that no simulation drives any more must not pass for a live one.
    const bool dim = !m_connection.connected();
    LumDigits1->setDimmed(dim);
    LumDigits2->setDimmed(dim);
    const QImage led = BoardPicture::ledOn();
    LED_On_Image->setPixmap(QPixmap::fromImage(dim ? BoardPicture::dimmed(led) : led));
}

void TForm1::fillSimulationMenu()
{
    SimulationMenu->clear();
    const QList<AnnouncedSimulation> simulations = announcedSimulations();
    if (simulations.isEmpty()) {
        SimulationMenu->addAction(QStringLiteral("シミュレーションなし"))->setEnabled(false);
        return;
    }
    // The one the bridge serves is checked; while it waits, the one it was told to wait for.
    const qint64 current = m_connection.connected() ? m_connection.simulationPid() : m_chosenPid;
    const QString currentHost = m_connection.connected() ? m_connection.simulationHost() : QString();
    for (const AnnouncedSimulation& simulation : simulations) {
        QAction* entry = SimulationMenu->addAction(QStringLiteral("PID %1 (%2)").arg(simulation.pid).arg(simulation.host));
        entry->setCheckable(true);
        entry->setChecked(simulation.pid == current && (currentHost.isEmpty() || currentHost == simulation.host));
        connect(entry, &QAction::triggered, this, [this, simulation] { chooseSimulation(simulation); });
    }
}

void TForm1::chooseSimulation(const AnnouncedSimulation& simulation)
{
    const bool serving = m_connection.connected() && m_connection.simulationPid() == simulation.pid;
    if (serving || !BridgeRunner)
        return;
    m_chosenPid = simulation.pid;
    BridgeRunner->Stop();
    startBridge();
    // A new bridge knows nothing of the switches: give it where the user left them. Lines sent
    // before it has connected wait in its input.
    for (int port = 0; port < PortValues::PORT_COUNT; ++port)
        if (m_sentPorts[static_cast<size_t>(port)])
            SendPortInputs(m_portBoxes[static_cast<size_t>(port)]);
}

bool TForm1::startTrace(const QString& path, QString* error)
{
    if (m_trace) {
        if (error)
            *error = QStringLiteral("a trace is already being recorded");
        return false;
    }
    auto trace = std::make_unique<board::VcdWriter>();
    std::string why;
    if (!trace->open(path.toStdString(), &why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    m_trace = std::move(trace);
    // A recording begun midway starts from what the panel shows and last sent, not from unknowns.
    for (int port = 0; port < PortValues::PORT_COUNT; ++port) {
        if (m_receivedPorts[static_cast<size_t>(port)])
            m_trace->record(port, board::Direction::Out, m_shownOutputs[static_cast<size_t>(port)]);
        if (m_sentPorts[static_cast<size_t>(port)])
            m_trace->record(port, board::Direction::In, ReadPortInputs(port));
    }
    updateTraceActions();
    return true;
}

bool TForm1::stopTrace(QString* error)
{
    if (!m_trace)
        return true;
    const bool written = m_trace->close();
    if (!written && error)
        *error = QString::fromStdString(m_trace->error());
    m_trace.reset();
    updateTraceActions();
    return written;
}

bool TForm1::tracing() const
{
    return m_trace != nullptr;
}

void TForm1::updateTraceActions()
{
    if (!TraceStart)
        return;
    TraceStart->setEnabled(!m_trace);
    TraceStop->setEnabled(m_trace != nullptr);
}

void TForm1::traceStartClick()
{
    const QString path = m_traceFileChooser
                             ? m_traceFileChooser()
                             : QFileDialog::getSaveFileName(this, QStringLiteral("トレースファイルの保存"),
                                                            QStringLiteral("board.vcd"),
                                                            QStringLiteral("VCD (*.vcd);;* (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!startTrace(path, &error))
        QMessageBox::warning(this, CAPTION, QStringLiteral("Cannot record the trace: %1").arg(error));
}

void TForm1::traceStopClick()
{
    QString error;
    if (!stopTrace(&error))
        QMessageBox::warning(this, CAPTION, QStringLiteral("The trace is incomplete: %1").arg(error));
}
