// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unit KVRARM1: TForm1, the front panel window. It shows the board with its LED, two digits, the
// tact and DIP switches, and on request the log and the port status views; it runs the bridge
// program PinRelay as a child and speaks the port line protocol with it.

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "AnnouncedSimulations.h"

#include "ConnectionState.h"
#include "DosCommand.h"
#include "PanelViews.h"
#include "PortValues.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QButtonGroup;
namespace board {
class ScenarioRecorder;
class VcdWriter;
}
class SwitchKeys;
class TLogMemo;
class TSerialView;
class TLumDigits;
class TSpeedButton;
class TStatusMark;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Application title and form caption.
    static const QString CAPTION;
    // Bare name of the bridge program, searched in the panel's own folder, then PATH.
    static const QString BRIDGE_PROGRAM;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components of the form, by their names (also their objectName).
    QLabel* Image1 = nullptr;
    QLabel* LED_On_Image = nullptr;
    TLumDigits* LumDigits1 = nullptr;
    TLumDigits* LumDigits2 = nullptr;
    TLogMemo* LogMemo = nullptr;
    QGroupBox* FGPIO0GrpBox = nullptr;
    QGroupBox* FGPIO1GrpBox = nullptr;
    QGroupBox* FGPIO2GrpBox = nullptr;
    QGroupBox* FGPIO3GrpBox = nullptr;
    QGroupBox* FGPIO4GrpBox = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TSpeedButton* SpeedButton2 = nullptr;
    TSpeedButton* SpeedButton3 = nullptr;
    TSpeedButton* SpeedButton4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    std::array<QCheckBox*, 8> DipBoxes{}; // CheckBox1 ... CheckBox8
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* FGPIO1 = nullptr;
    // Our own: the link to the simulation at a glance, over the board picture, and the menu
    // entries for trace recording and for the choice of simulation.
    TStatusMark* StatusMark = nullptr;
    QAction* TraceStart = nullptr;
    QAction* TraceStop = nullptr;
    QAction* ScenarioStart = nullptr;
    QAction* ScenarioStop = nullptr;
    QMenu* SimulationMenu = nullptr;
    // The firmware's serial line: "シリアル表示" shows or hides its window.
    QAction* SerialMenu = nullptr;
    TSerialView* SerialView = nullptr;

    // Event handlers of the form.
    void FormCreate();
    void FormClose();
    void N1Click();
    void FGPIO1Click();
    void serialMenuClick();
    void SpeedButton1MouseDown(QObject* sender, Qt::MouseButton button);
    void SpeedButton1MouseUp(QObject* sender, Qt::MouseButton button);
    void CheckBox7Click(QObject* sender);

    // The window's outer size (frame included).
    QSize outerSize() const;
    const PanelViews& views() const { return m_views; }
    QCheckBox* inputBox(int port, int column) const { return InputBoxes[port][column - 1]; }
    QCheckBox* outputBox(int port, int column) const { return OutputBoxes[port][column - 1]; }
    QGroupBox* portBox(int port) const { return m_portBoxes[port]; }
    TDosCommand* bridgeRunner() const { return BridgeRunner.get(); }
    // Lines of the bridge handled so far (all of them, not only port lines).
    quint64 handledLines() const { return m_handledLines; }
    // The link to the simulation as the bridge's lines and exit tell it.
    const ConnectionState& connection() const { return m_connection; }
    SwitchKeys* switchKeys() const { return m_keys; }

    // Trace recording: a VCD of every port value the panel sends and receives from now on.
    // False, with the reason, when the file cannot be written.
    bool startTrace(const QString& path, QString* error = nullptr);
    // False, with the reason, when a write of the recording failed.
    bool stopTrace(QString* error = nullptr);
    bool tracing() const;
    // Where "start trace" asks for the file name; a standard save dialog unless replaced (tests).
    void setTraceFileChooser(std::function<QString()> chooser) { m_traceFileChooser = std::move(chooser); }

    // Scenario recording: what the user does from now on, with the display it settled to and the
    // checkpoints, restores and restarts made meanwhile, becomes a scenario for `boardctl run`.
    // The file is written at once (a recording of nothing), again when the recording stops and
    // when the window closes while it runs. False, with the reason, when it cannot be written.
    bool startRecording(const QString& path, QString* error = nullptr);
    // False, with the reason, when the file cannot be written: the recording then goes on, so
    // nothing is lost, and can be stopped into another file.
    bool stopRecording(QString* error = nullptr);
    bool recording() const;
    QString recordingPath() const { return m_recordPath; }
    // Where "start recording" asks for the file name (and stop, for another one after a failed
    // write); a standard save dialog unless replaced (tests).
    void setScenarioFileChooser(std::function<QString()> chooser) { m_scenarioFileChooser = std::move(chooser); }

    // Ends the bridge and starts a new one for that simulation (VELMORA_SIM_PID); nothing when
    // the bridge serves it already. The input values sent so far are sent again to the new one.
    void chooseSimulation(const AnnouncedSimulation& simulation);
    // The simulation chosen through the menu; 0 before the first choice.
    qint64 chosenSimulation() const { return m_chosenPid; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TForm1Probe; // tests drive the private handlers the runner and boxes call

    void BridgeNewLine(QObject* sender, const QString& newLine, TOutputType outputType);
    void SendPortInputs(QObject* sender);
    quint32 ReadPortInputs(int port) const;
    void SetPortInputs(int port, quint32 value);
    void ShowPortOutput(int port, quint32 value);

    void createControls();
    QGroupBox* createPortBox(const QString& name, const QString& caption, int top, int labelIn, int labelOut,
                             int firstBevel);
    void createStatusBoxes();
    void setTabOrders();
    void setOuterSize(QSize size);
    void createLinkMenus();
    void startBridge();
    void bridgeEnded(int exitCode);
    void fillSimulationMenu();
    void traceStartClick();
    void traceStopClick();
    void updateTraceActions();
    void createScenarioMenus();
    void scenarioStartClick();
    void scenarioStopClick();
    QString chooseScenarioFile();
    bool writeRecording(const QString& path, QString* error) const;
    void updateScenarioActions();
    // Caption suffix, status mark and dimmed indicators after a change of the connection state.
    void showConnection();
    void tactKey(int number, bool pressed);
    void dipKey(int number);

    using BoxRow = std::array<QCheckBox*, PortValues::COLUMN_COUNT>;
    std::array<BoxRow, PortValues::PORT_COUNT> InputBoxes{};
    std::array<BoxRow, PortValues::PORT_COUNT> OutputBoxes{};
    std::array<QGroupBox*, PortValues::PORT_COUNT> m_portBoxes{};
    std::array<quint32, PortValues::PORT_COUNT> m_shownOutputs{}; // what the OUTPUT boxes show
    std::unique_ptr<TDosCommand> BridgeRunner;
    PanelViews m_views;
    QSize m_outerSize;
    bool m_centred = false;
    quint64 m_handledLines = 0;
    ConnectionState m_connection;
    SwitchKeys* m_keys = nullptr;
    std::unique_ptr<board::VcdWriter> m_trace;
    std::function<QString()> m_traceFileChooser;
    std::unique_ptr<board::ScenarioRecorder> m_recorder;
    QString m_recordPath;
    std::function<QString()> m_scenarioFileChooser;
    qint64 m_chosenPid = 0;
    std::array<bool, PortValues::PORT_COUNT> m_sentPorts{};     // ports with a line sent to the bridge
    std::array<bool, PortValues::PORT_COUNT> m_receivedPorts{}; // ports with a line from the bridge
};
