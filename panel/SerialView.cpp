// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialView.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "LogMemo.h"
#include "ctl/SerialLink.h"
#include "ctl/SerialLog.h"
#include "ctl/SerialService.h"

namespace {

// Polls a byte log on a timer, cuts the bytes into lines for the memo and writes typed lines to
// the link. openIfWanted opens a session on the m_opening thread, which leaves its result in
// m_openedLink and m_openError; poll() then joins the thread and takes the link over. At most one
// such thread runs at a time. A difference between m_pid and m_linkedPid is what triggers a new
// connection.
constexpr auto SEND_TIMEOUT = std::chrono::seconds(2);
// Longest line typed; the firmware's input holds 64 KiB.
constexpr int INPUT_MAX = 1000;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TSerialView::TSerialView(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_log(std::make_unique<ctl::SerialLog>())
    , m_lastBytes(std::chrono::steady_clock::now())
{
    setObjectName(QStringLiteral("SerialView"));
    setWindowTitle(QStringLiteral("シリアル表示"));
    resize(520, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    SerialMemo = new TLogMemo(this);
    SerialMemo->setObjectName(QStringLiteral("SerialMemo"));
    SerialInput = new QLineEdit(this);
    SerialInput->setObjectName(QStringLiteral("SerialInput"));
    SerialInput->setMaxLength(INPUT_MAX);
    SerialInput->setPlaceholderText(QStringLiteral("Enter sends the line to the firmware"));
    SerialStatus = new QLabel(this);
    SerialStatus->setObjectName(QStringLiteral("SerialStatus"));
    layout->addWidget(SerialMemo, 1);
    layout->addWidget(SerialInput);
    layout->addWidget(SerialStatus);
    connect(SerialInput, &QLineEdit::returnPressed, this, [this] { send(); });
    m_timer = new QTimer(this);
    m_timer->setInterval(POLL_MS);
    connect(m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer->start();
    setStatus(QStringLiteral("no simulation yet"));
}

TSerialView::~TSerialView()
{
    // Joins the worker first: destroying a joinable std::thread would terminate the program.
    closeLink();
}

void TSerialView::closeLink()
{
    // Waits for a running connection attempt to finish, as the worker still writes members of this
    // object.
    if (m_opening.joinable())
        m_opening.join();
    m_opened = false;
    m_openedLink.reset();
    m_link.reset();
    // Lets the same pid be opened again later.
    m_linkedPid = 0;
}

void TSerialView::setSimulation(qint64 pid)
{
    m_pid = pid;
    openIfWanted();
}

void TSerialView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    openIfWanted();
}

void TSerialView::openIfWanted()
{
    // A session costs the simulation a client: only while the view is wanted.
    if (!isVisible() || m_pid <= 0 || m_pid == m_linkedPid)
        return;
    if (m_opening.joinable())
        return; // poll() takes it and looks again
    m_link.reset();
    m_linkedPid = m_pid;
    setStatus(QStringLiteral("connecting to simulation %1").arg(m_pid));
    // Copied for the worker, since m_pid may change on the GUI thread meanwhile.
    const int pid = static_cast<int>(m_pid);
    // Finding and connecting ask the simulation: not on the GUI thread. (A plain thread: the
    // futures of the standard library would cost the program a direct link to the dynamic loader.)
    m_opened = false;
    m_opening = std::thread([this, pid] {
        std::string error;
        std::unique_ptr<ctl::SerialLink> link;
        const std::string sior = ctl::extAppsServiceOf(pid, &error);
        if (!sior.empty())
            link = ctl::SerialLink::connect(sior, *m_log, &error);
        m_openedLink = std::move(link);
        m_openError = error;
        // Must stay last: once it is set, poll() reads the two members written above.
        m_opened = true;
    });
}

void TSerialView::poll()
{
    if (m_opening.joinable() && m_opened) {
        // Hardly holds up the window, as setting the flag is the last thing the worker does.
        m_opening.join();
        m_opened = false;
        m_link = std::move(m_openedLink);
        setStatus(m_link ? QStringLiteral("simulation %1").arg(m_linkedPid)
                         : QStringLiteral("no serial line: %1").arg(fromUtf8(m_openError)));
        // With 0 the failed pid counts as new, so openIfWanted tries it again while the window is
        // visible.
        if (!m_link)
            m_linkedPid = 0;
        // Also picks up a pid that changed during the attempt.
        openIfWanted();
    }
    std::uint64_t start = 0;
    std::string bytes = m_log->since(m_read, &start);
    // With start 1000 and 24 bytes the next read begins at 1024.
    m_read = start + bytes.size();
    QStringList shown;
    // Of 70000 bytes the first 4464 go and the last 65536 stay.
    if (bytes.size() > TAKE_BYTES) {
        // Only the newest part is shown; the lines before it are not whole any more.
        shown << QStringLiteral("[%1 bytes skipped: the firmware sends faster than this view shows]")
                     .arg(bytes.size() - TAKE_BYTES);
        bytes.erase(0, bytes.size() - TAKE_BYTES);
        // Forgets the unfinished line from before the gap, which would otherwise be joined to text
        // from after it.
        m_lines = board::SerialLines();
    }
    const auto now = std::chrono::steady_clock::now();
    // Set before the check below, so a line still growing restarts its wait.
    if (!bytes.empty())
        m_lastBytes = now;
    for (const std::string& line : m_lines.feed(bytes))
        shown << fromUtf8(line);
    if (m_lines.pending() && now - m_lastBytes >= PARTIAL_WAIT)
        shown << fromUtf8(*m_lines.flush());
    SerialMemo->addLines(shown);
}

void TSerialView::send()
{
    if (!m_link) {
        setStatus(QStringLiteral("not sent: no serial line"));
        return;
    }
    const QByteArray line = SerialInput->text().toUtf8() + '\n';
    std::string error;
    // Runs on the GUI thread, with a deadline 2 seconds ahead.
    if (m_link->write(std::string(line.constData(), static_cast<std::size_t>(line.size())),
                      std::chrono::steady_clock::now() + SEND_TIMEOUT, &error)) {
        // Cleared only on success, so a line that was not sent can be sent again with Enter.
        SerialInput->clear();
        setStatus(QStringLiteral("simulation %1").arg(m_linkedPid));
    } else {
        setStatus(QStringLiteral("not sent: %1").arg(fromUtf8(error)));
    }
}

void TSerialView::setStatus(const QString& text)
{
    SerialStatus->setText(text);
}
