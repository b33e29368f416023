// SPDX-License-Identifier: GPL-3.0-or-later
#include "KVRARM1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QButtonGroup>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "Bevel.h"
#include "DipBox.h"
#include "picture/BoardPicture.h"
#include "BridgeLine.h"
#include "LumDigits.h"
#include "LogMemo.h"
#include "SerialView.h"
#include "RelayLocator.h"
#include "SpeedButton.h"
#include "StatusMark.h"
#include "SwitchGroup.h"
#include "SwitchKeys.h"
#include "picture/BoardLayout.h"
#include "board/ScenarioRecorder.h"
#include "board/VcdWriter.h"

using namespace PortValues;

// Builds the board window and links it to the bridge process. Output lines arrive in
// BridgeNewLine, which updates the connection state, parses port values and passes them to
// ShowPortOutput for the LED, the digits and the OUTPUT boxes. In the other direction a tact
// switch, DIP box or key rewrites the INPUT boxes of its port, and SendPortInputs reads those
// boxes back and sends one line. The INPUT boxes are thus the store of the input state, even while
// hidden. FormClose ends the bridge and may run twice, from closeEvent and from the destructor.
const QString TForm1::CAPTION = QStringLiteral("Voltaic ZT-MKB-KVR ARM + ZTPLUS エミュレータ");
const QString TForm1::BRIDGE_PROGRAM = QStringLiteral("PinRelay");

namespace {

// Returns the pointer in its own type, so a widget can be created, named, placed and assigned in
// one expression. The coordinates are relative to the parent it was created with.
template <class W>
W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Records the number as a dynamic property only; the focus order itself is made in setTabOrders.
void setTabOrderProperty(QWidget* widget, int order)
{
    widget->setProperty("TabOrder", order);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(CAPTION);
    setWindowIcon(QIcon(QPixmap::fromImage(BoardPicture::icon())));
    setFont(picture::panelFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(clBtnFace));
    palette.setColor(QPalette::WindowText, QColor::fromRgb(clWindowText));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(891, 416); // the designer size, replaced in FormCreate
    // The controls must exist before FormCreate, which puts check boxes into the port boxes,
    // clears the log and starts the bridge.
    createControls();
    FormCreate();
}

TForm1::~TForm1()
{
    // The key filter calls back into the form: it goes before the form stops being one.
    delete m_keys;
    m_keys = nullptr;
    FormClose();
}

void TForm1::createControls()
{
    using namespace picture;
    Image1 = place(new QLabel(this), QStringLiteral("Image1"), BOARD_IMAGE.x(), BOARD_IMAGE.y(), BOARD_IMAGE.width(),
                   BOARD_IMAGE.height());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap::fromImage(BoardPicture::board()));

    LED_On_Image = place(new QLabel(this), QStringLiteral("LED_On_Image"), LED.x(), LED.y(), LED.width(), LED.height());
    LED_On_Image->setPixmap(QPixmap::fromImage(BoardPicture::ledOn()));
    StatusMark = new TStatusMark(this);

    // Looping over the addresses of the two members lets one body create and set up both digits;
    // comparing the address tells which one is in hand.
    for (TLumDigits** digit : {&LumDigits1, &LumDigits2}) {
        const bool left = digit == &LumDigits1;
        const QRect r = left ? LEFT_DIGIT : RIGHT_DIGIT;
        *digit = place(new TLumDigits(this), left ? QStringLiteral("LumDigits1") : QStringLiteral("LumDigits2"), r.x(),
                       r.y(), r.width(), r.height());
        TLumDigits* d = *digit;
        d->setBevel(bvNone);
        d->setLedOnColor(clRed);
        d->setLedOffColor(clGreen);
        d->setLedOutLineColor(clBlack);
        d->setBackgroundColor(clNavy);
        d->setBlinkingSpeed(400);
        d->setLedStatus(true);
        d->setBlinking(false);
        d->setIsLedOn(true);
        d->setDigitsNumber(1);
        d->setValue(255);
    }

    LogMemo = place(new TLogMemo(this), QStringLiteral("LogMemo"), 0, 280, 289, 89);
    LogMemo->setText(QStringLiteral("Memo2"));
    setTabOrderProperty(LogMemo, 0);

    FGPIO0GrpBox = createPortBox(QStringLiteral("FGPIO0GrpBox"), QStringLiteral("FGPIO0"), 0, 1, 2, 1);
    setTabOrderProperty(FGPIO0GrpBox, 1);
    FGPIO1GrpBox = createPortBox(QStringLiteral("FGPIO1GrpBox"), QStringLiteral("FGPIO1"), 64, 5, 4, 4);
    setTabOrderProperty(FGPIO1GrpBox, 2);
    FGPIO2GrpBox = createPortBox(QStringLiteral("FGPIO2GrpBox"), QStringLiteral("FGPIO2"), 128, 6, 7, 7);
    setTabOrderProperty(FGPIO2GrpBox, 3);
    FGPIO4GrpBox = createPortBox(QStringLiteral("FGPIO4GrpBox"), QStringLiteral("FGPIO4"), 256, 10, 3, 13);
    setTabOrderProperty(FGPIO4GrpBox, 4);

    GroupBox1 = place(new TSwitchGroup(QStringLiteral("TACT Switch"), this), QStringLiteral("GroupBox1"), TACT_GROUP.x(),
                      TACT_GROUP.y(), TACT_GROUP.width(), TACT_GROUP.height());
    setTabOrderProperty(GroupBox1, 5);
    const char* captions[4] = {"4", "3", "2", "1"};
    TSpeedButton** buttons[4] = {&SpeedButton1, &SpeedButton2, &SpeedButton3, &SpeedButton4};
    for (int i = 0; i < 4; ++i) {
        const QRect r = tactButton(i);
        auto* b = place(new TSpeedButton(GroupBox1), QStringLiteral("SpeedButton%1").arg(i + 1), r.x(), r.y(), r.width(),
                        r.height());
        b->setText(QString::fromLatin1(captions[i]));
        b->setToolTip(QStringLiteral("Tact switch %1: hold key %1").arg(QLatin1String(captions[i])));
        // The button is passed along as sender because the handlers find the switch number by
        // comparing pointers.
        connect(b, &TSpeedButton::mouseDown, this, [this, b](Qt::MouseButton button) { SpeedButton1MouseDown(b, button); });
        connect(b, &TSpeedButton::mouseUp, this, [this, b](Qt::MouseButton button) { SpeedButton1MouseUp(b, button); });
        *buttons[i] = b;
    }

    GroupBox2 = place(new TSwitchGroup(QStringLiteral("DIP Switch"), this), QStringLiteral("GroupBox2"), DIP_GROUP.x(),
                      DIP_GROUP.y(), DIP_GROUP.width(), DIP_GROUP.height());
    setTabOrderProperty(GroupBox2, 6);
    for (int i = 0; i < 8; ++i) {
        const QRect r = dipBox(i);
        auto* box = place(new TDipBox(i < 7 ? QStringLiteral("CheckBox1") : QString(), GroupBox2),
                          QStringLiteral("CheckBox%1").arg(i + 1), r.x(), r.y(), r.width(), r.height());
        setTabOrderProperty(box, i);
        box->setToolTip(QStringLiteral("DIP switch %1: key F%1").arg(i + 1));
        // clicked comes from a user's click and from click(), which dipKey uses, but not from
        // setChecked.
        connect(box, &QCheckBox::clicked, this, [this, box] { CheckBox7Click(box); });
        DipBoxes[static_cast<size_t>(i)] = box;
    }

    FGPIO3GrpBox = createPortBox(QStringLiteral("FGPIO3GrpBox"), QStringLiteral("FGPIO3"), 192, 8, 9, 10);
    setTabOrderProperty(FGPIO3GrpBox, 7);
    // The index is the port number, although FGPIO3 was created last. createStatusBoxes and
    // SendPortInputs rely on this order to match a box with its port.
    m_portBoxes = {FGPIO0GrpBox, FGPIO1GrpBox, FGPIO2GrpBox, FGPIO3GrpBox, FGPIO4GrpBox};

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("ログ表示"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->setCheckable(true);
    SerialMenu = PopupMenu1->addAction(QStringLiteral("シリアル表示"));
    SerialMenu->setObjectName(QStringLiteral("SerialMenu"));
    SerialMenu->setCheckable(true);
    FGPIO1 = PopupMenu1->addAction(QStringLiteral("FGPIOステータス"));
    FGPIO1->setObjectName(QStringLiteral("FGPIO1"));
    FGPIO1->setCheckable(true);
    // The handlers toggle the check marks themselves; the actions only report the click.
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    connect(FGPIO1, &QAction::triggered, this, [this] { FGPIO1Click(); });
    SerialView = new TSerialView(this);
    connect(SerialMenu, &QAction::triggered, this, [this] { serialMenuClick(); });
    // Its window may be closed on its own: the check mark follows when the menu opens.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { SerialMenu->setChecked(SerialView->isVisible()); });
    createLinkMenus();
}

QGroupBox* TForm1::createPortBox(const QString& name, const QString& caption, int top, int labelIn, int labelOut,
                                 int firstBevel)
{
    auto* box = place(new QGroupBox(caption, this), name, 296, top, 590, 65);
    // Labels size themselves to their text, as auto-sized labels do, so no font clips them.
    for (auto [text, number, top, width] : {std::tuple{"INPUT", labelIn, 16, 33}, std::tuple{"OUTPUT", labelOut, 40, 45}}) {
        auto* label = place(new QLabel(QString::fromLatin1(text), box), QStringLiteral("Label%1").arg(number), 8, top,
                            width, 12);
        label->resize(std::max(width, label->sizeHint().width()), std::max(12, label->sizeHint().height()));
    }
    // The lines stand at x = 192, 323 and 454, in the gaps that createStatusBoxes leaves between
    // bytes: column 8 ends at 192 and column 9 begins at 195, which leaves three pixels for a line
    // two pixels wide.
    for (int i = 0; i < 3; ++i)
        place(new TBevel(box), QStringLiteral("Bevel%1").arg(firstBevel + i), 192 + 131 * i, 8, 7, 54);
    return box;
}

void TForm1::createStatusBoxes()
{
    for (int p = 0; p < PORT_COUNT; ++p) {
        // A check box that is cleared looks for a checked sibling among all children of its parent
        // unless it belongs to a group; a non-exclusive group keeps that search to its own row.
        auto* outputs = new QButtonGroup(m_portBoxes[p]);
        outputs->setExclusive(false);
        for (int b = 1; b <= 4; ++b) {
            for (int j = 1; j <= 8; ++j) {
                // k counts the columns 1 to 32 across four groups of eight, and each group moves
                // three pixels further right. For b = 2, j = 1 this gives k = 9 and left = 144 +
                // 48 + 3 = 195; the last box, k = 32, starts at 569 and ends at 585, inside the
                // group's width of 590.
                const int k = 8 * (b - 1) + j;
                const int left = 16 * k + 48 + 3 * (b - 1);
                auto* in = new QCheckBox(m_portBoxes[p]);
                in->setObjectName(QStringLiteral("InputBox%1_%2").arg(p).arg(k));
                in->move(left, 16);
                in->resize(16, in->sizeHint().height());
                connect(in, &QCheckBox::clicked, this, [this, in] { SendPortInputs(in); });
                InputBoxes[p][k - 1] = in;

                auto* out = new QCheckBox(m_portBoxes[p]);
                out->setObjectName(QStringLiteral("OutputBox%1_%2").arg(p).arg(k));
                out->move(left, 40);
                out->resize(16, out->sizeHint().height());
                // Disabled boxes ignore the user, while ShowPortOutput can still set them from
                // code.
                out->setEnabled(false);
                outputs->addButton(out);
                OutputBoxes[p][k - 1] = out;
            }
        }
    }
}

void TForm1::setTabOrders()
{
    // Tab order of the form: LogMemo, FGPIO0, FGPIO1, FGPIO2, FGPIO4, the tact switches (speed
    // buttons take no focus), the DIP boxes, FGPIO3.
    QList<QWidget*> chain{LogMemo};
    auto addPort = [&](int port) {
        for (QCheckBox* box : InputBoxes[port])
            chain.append(box);
    };
    addPort(0);
    addPort(1);
    addPort(2);
    addPort(4);
    for (QCheckBox* box : DipBoxes)
        chain.append(box);
    addPort(3);
    // A call orders just two widgets, so linking neighbours from front to back makes the whole
    // chain. The OUTPUT boxes are left out because they are disabled and take no focus.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::FormCreate()
{
    // Comes first: setTabOrders chains the INPUT boxes made here, and SetPortInputs writes to
    // them.
    createStatusBoxes();
    setTabOrders();
    LogMemo->clear();
    setOuterSize(PanelViews::START_SIZE);
    for (int p = 0; p < PORT_COUNT; ++p)
        SetPortInputs(p, INITIAL_INPUTS[static_cast<size_t>(p)]);
    LogMemo->hide();

    m_keys = new SwitchKeys(
        this, [this](int number, bool pressed) { tactKey(number, pressed); }, [this](int number) { dipKey(number); },
        QList<QWidget*>(DipBoxes.begin(), DipBoxes.end()));

    BridgeRunner = std::make_unique<TDosCommand>();
    BridgeRunner->setOutputLines(LogMemo);
    BridgeRunner->setOnNewLine([this](QObject* sender, const QString& line, TOutputType type) {
        BridgeNewLine(sender, line, type);
    });
    connect(BridgeRunner.get(), &TDosCommand::childEnded, this, &TForm1::bridgeEnded);
    connect(BridgeRunner.get(), &TDosCommand::startFailed, this, [this] {
        if (m_connection.bridgeNotFound())
            showConnection();
    });
    // An unset and an empty variable both lead to the default name. A value with a "/" is used by
    // the runner as a path; a bare name is searched for.
    const QString overridden = qEnvironmentVariable(RELAY_OVERRIDE_VARIABLE);
    BridgeRunner->setCommandLine(overridden.isEmpty() ? BRIDGE_PROGRAM : overridden);
    // Comes last, so that the log target, the line handler and both signal connections are in
    // place before the child can print or fail.
    startBridge();
}

void TForm1::FormClose()
{
    // Nobody is left to show a message box to at close.
    if (QString error; !stopTrace(&error))
        std::fprintf(stderr, "BoardPanel: the trace is incomplete: %s\n", qPrintable(error));
    if (QString error; !stopRecording(&error)) {
        std::fprintf(stderr, "BoardPanel: cannot write the scenario %s\n", qPrintable(error));
        // With the pointer empty, BridgeNewLine hands no further lines to the recorder.
        m_recorder.reset();
    }
    if (SerialView) {
        SerialView->hide();
        SerialView->closeLink();
    }
    // A second pass, from the destructor after closeEvent, ends here.
    if (!BridgeRunner)
        return;
    // Stop drops undelivered output and waits for the child, killing it if it outlasts the grace
    // time, so this call can block the window for a moment.
    BridgeRunner->Stop();
    BridgeRunner.reset();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The frame is known once the window is shown: make the outer size the one asked for.
    setOuterSize(m_outerSize);
    // Centring happens on the first show only; a window hidden and shown again keeps the place the
    // user gave it.
    if (!m_centred) {
        m_centred = true;
        if (QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu1->popup(event->globalPos());
}

void TForm1::setOuterSize(QSize size)
{
    m_outerSize = size;
    // Before the window is visible its frame size is unknown and counts as zero; showEvent repeats
    // the call with the stored size. With an outer size of 900 x 450 and a frame taking 10 x 40,
    // the client area becomes 890 x 410.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    setFixedSize(size - frame);
}

QSize TForm1::outerSize() const
{
    return frameGeometry().size();
}

void TForm1::N1Click()
{
    m_views.toggleLog();
    // Qt has already flipped the mark of a checkable action when triggered arrives. Setting it
    // from m_views keeps the mark, the log's visibility and the window size on one source.
    N1->setChecked(m_views.logView());
    LogMemo->setVisible(m_views.logView());
    setOuterSize(m_views.size());
}

void TForm1::serialMenuClick()
{
    // The window's own visibility is the state; no separate flag could fall out of step when the
    // user closes it.
    if (SerialView->isVisible()) {
        SerialView->hide();
    } else {
        // Beside the form, at the height of its log view.
        SerialView->move(frameGeometry().topRight() + QPoint(8, 0));
        SerialView->show();
        SerialView->raise();
    }
    SerialMenu->setChecked(SerialView->isVisible());
}

void TForm1::FGPIO1Click()
{
    m_views.toggleStatus();
    FGPIO1->setChecked(m_views.statusView());
    // Hiding a group leaves its check boxes with their values, so the switches and keys go on
    // reading, changing and sending port inputs while the status view is off.
    for (QGroupBox* box : m_portBoxes)
        box->setVisible(m_views.statusView());
    setOuterSize(m_views.size());
}

void TForm1::BridgeNewLine(QObject*, const QString& newLine, TOutputType outputType)
{
    if (outputType != otEntireLine) {
        // Never a port value; only the bridge's waiting text says something before its line end.
        if (m_connection.beginningReceived(newLine))
            showConnection();
        return;
    }
    ++m_handledLines;
    // The recorder receives each whole line as text, messages included, whereas the trace below
    // receives parsed port values only.
    if (m_recorder)
        m_recorder->relayLine(newLine.toStdString(), std::chrono::steady_clock::now());
    if (m_connection.lineReceived(newLine))
        showConnection();
    // Echo lines, messages and values that are not numbers stay in the log only.
    if (const std::optional<PortLine> line = parseBridgeLine(newLine)) {
        if (m_trace)
            m_trace->record(line->port, board::Direction::Out, line->value);
        ShowPortOutput(line->port, line->value);
    }
}

void TForm1::SendPortInputs(QObject* sender)
{
    // The sender is either an INPUT box, whose parent group identifies the port, or the group
    // itself, which the switch handlers pass after changing the boxes silently. Any other sender
    // is ignored.
    QGroupBox* group = nullptr;
    if (auto* box = qobject_cast<QCheckBox*>(sender))
        group = qobject_cast<QGroupBox*>(box->parentWidget());
    else
        group = qobject_cast<QGroupBox*>(sender);
    if (!group)
        return;
    for (int port = 0; port < PORT_COUNT; ++port) {
        if (m_portBoxes[port] == group) {
            // The runner is gone once FormClose has run, and a late click must not reach it.
            if (!BridgeRunner)
                return;
            // The line carries the whole port word, not just the bit that changed: port 0 with the
            // value 0x1F is sent as "0:$1F".
            const quint32 value = ReadPortInputs(port);
            BridgeRunner->SendLine(formatPortLine(port, value), true);
            m_sentPorts[static_cast<size_t>(port)] = true;
            if (m_trace)
                m_trace->record(port, board::Direction::In, value);
            return;
        }
    }
}

quint32 TForm1::ReadPortInputs(int port) const
{
    quint32 value = 0;
    // Columns count from 1 and the array from 0; bitOfColumn gives the bit for a column, and
    // SetPortInputs must use the same mapping for a value to survive the round trip. The unsigned
    // 1 keeps a shift to bit 31 well defined.
    for (int k = 1; k <= COLUMN_COUNT; ++k)
        if (InputBoxes[port][k - 1]->isChecked())
            value |= 1u << bitOfColumn(k);
    return value;
}

void TForm1::SetPortInputs(int port, quint32 value)
{
    for (int k = COLUMN_COUNT; k >= 1; --k) {
        QCheckBox* box = InputBoxes[port][k - 1];
        // Setting the boxes sends nothing: only a user's click does.
        const bool blocked = box->blockSignals(true);
        box->setChecked(columnBit(value, k));
        // Puts back the previous setting instead of plain false, so signals that were already
        // blocked stay blocked.
        box->blockSignals(blocked);
    }
}

void TForm1::ShowPortOutput(int port, quint32 value)
{
    // Three separate tests instead of an else chain, so a port that carried more than one of these
    // displays would update them all.
    if (port == LED_PORT)
        LED_On_Image->setVisible(ledLit(value));
    if (port == LEFT_DIGIT_PORT)
        LumDigits1->setValue(digitMask(value));
    if (port == RIGHT_DIGIT_PORT)
        LumDigits2->setValue(digitMask(value));
    // The OUTPUT boxes show the last value of their port: only the changed bits need a touch.
    const quint32 changed = m_shownOutputs[port] ^ value;
    m_shownOutputs[port] = value;
    // Marked ahead of the early return, so a value equal to the one shown still counts as
    // received.
    m_receivedPorts[static_cast<size_t>(port)] = true;
    if (!changed)
        return;
    for (int k = 1; k <= COLUMN_COUNT; ++k)
        if (changed & (1u << bitOfColumn(k)))
            OutputBoxes[port][k - 1]->setChecked(columnBit(value, k));
}

void TForm1::SpeedButton1MouseDown(QObject* sender, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    const std::array<QObject*, 4> buttons{SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4};
    for (int i = 0; i < 4; ++i) {
        if (buttons[static_cast<size_t>(i)] == sender) {
            // Reads the port's current word, lets tactSwitch apply the press to it and writes the
            // result back to the boxes, so the change builds on the inputs already set there.
            SetPortInputs(TACT_PORT, tactSwitch(ReadPortInputs(TACT_PORT), i + 1, true));
            // SetPortInputs emits nothing, so the line must be sent explicitly. The group has to
            // be the one that stands for TACT_PORT, because SendPortInputs derives the port from
            // it.
            SendPortInputs(FGPIO0GrpBox);
            return;
        }
    }
}

void TForm1::SpeedButton1MouseUp(QObject* sender, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    const std::array<QObject*, 4> buttons{SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4};
    for (int i = 0; i < 4; ++i) {
        if (buttons[static_cast<size_t>(i)] == sender) {
            // Same path as the press, with false for the release, so a full click sends two lines:
            // one with the switch held, one with it let go.
            SetPortInputs(TACT_PORT, tactSwitch(ReadPortInputs(TACT_PORT), i + 1, false));
            SendPortInputs(FGPIO0GrpBox);
            return;
        }
    }
}

void TForm1::tactKey(int number, bool pressed)
{
    // Key n holds the switch captioned "n": SpeedButton1 is "4", SpeedButton4 is "1".
    const std::array<TSpeedButton*, 4> buttons{SpeedButton4, SpeedButton3, SpeedButton2, SpeedButton1};
    // The number must lie in 1 to 4, as the index is not checked. Key 1 takes index 0,
    // SpeedButton4; the mouse handler finds that button at i = 3 and passes 4 to tactSwitch.
    TSpeedButton* button = buttons[static_cast<size_t>(number - 1)];
    button->setDown(pressed);
    if (pressed)
        SpeedButton1MouseDown(button, Qt::LeftButton);
    else
        SpeedButton1MouseUp(button, Qt::LeftButton);
}

void TForm1::dipKey(int number)
{
    // click() toggles the box and emits clicked, so a key takes the same way through
    // CheckBox7Click as the mouse; setChecked would change the box without sending anything. The
    // number must lie in 1 to 8.
    DipBoxes[static_cast<size_t>(number - 1)]->click();
}

void TForm1::CheckBox7Click(QObject*)
{
    // The word is rebuilt from all eight boxes, so it does not matter which one was clicked. It
    // replaces the port's inputs as a whole, including INPUT boxes the user had set by hand.
    std::array<bool, 8> checked{};
    for (size_t i = 0; i < 8; ++i)
        checked[i] = DipBoxes[i]->isChecked();
    SetPortInputs(DIP_PORT, dipSwitch(checked));
    SendPortInputs(FGPIO4GrpBox);
}
