/*
 * Derives the state of the simulation link from what the bridge prints and how its process ends.
 * Whole lines enter through lineReceived and unfinished ones through beginningReceived; start,
 * failed search and exit have entry points of their own. moveTo replaces kind, process id and host
 * together, and the returned flag tells the caller whether a refresh is due. text() puts the
 * stored fields into words.
 */
#include "ConnectionState.h"

namespace {

// The decimal number at the start of `text`; 0 when there is none.
qint64 leadingNumber(QStringView text)
{
    // Eighteen decimal digits fit a qint64, so the conversion cannot overflow; further digits are
    // ignored.
    qsizetype digits = 0;
    while (digits < text.size() && digits < 18 && text[digits].isDigit())
        ++digits;
    return digits ? text.left(digits).toLongLong() : 0;
}

bool isPortLine(QStringView line)
{
    return line.size() >= 2 && line[0] >= u'0' && line[0] <= u'4' && line[1] == u':';
}

} // namespace

// All three values are compared before storing, so a repeated announcement reports no change,
// while one with a new process id or host does.
bool ConnectionState::moveTo(Kind kind, qint64 simulationPid, const QString& host)
{
    if (m_kind == kind && m_simulationPid == simulationPid && m_simulationHost == host)
        return false;
    m_kind = kind;
    m_simulationPid = simulationPid;
    m_simulationHost = host;
    return true;
}

bool ConnectionState::bridgeStarted()
{
    // Must be read before the assignment below overwrites the old kind.
    const bool changed = m_kind != Kind::Waiting;
    *this = ConnectionState();
    return changed;
}

bool ConnectionState::bridgeNotFound()
{
    return moveTo(Kind::NotFound);
}

bool ConnectionState::lineReceived(QStringView line)
{
    // Port lines are by far the most frequent: decide on them first and cheaply.
    if (isPortLine(line)) {
        // Output reaches us only from a simulation the bridge is connected to, also from a bridge
        // that does not announce the connection.
        if (m_kind == Kind::Waiting || m_kind == Kind::Lost)
            return moveTo(Kind::Connected);
        return false;
    }
    if (line.startsWith(CONNECTED_TEXT))
        return connectedLine(line.mid(CONNECTED_TEXT.size()));
    if (line.startsWith(LOST_TEXT))
        return moveTo(Kind::Lost);
    if (line.startsWith(WAITING_TEXT))
        return beginningReceived(line);
    if (line.startsWith(u"ERROR") || line.startsWith(u"FATAL")) {
        // Kept although false is returned for an ordinary error: text() shows it only once the
        // bridge has ended.
        m_lastError = line.toString();
        if (line.startsWith(ANOTHER_BRIDGE_TEXT)) {
            const qint64 other = leadingNumber(line.mid(ANOTHER_BRIDGE_TEXT.size()));
            // Compared before the id is overwritten. moveTo does not look at this id, so its own
            // result would miss a new number.
            const bool changed = m_kind != Kind::AnotherBridge || m_otherBridgePid != other;
            m_otherBridgePid = other;
            moveTo(Kind::AnotherBridge);
            return changed;
        }
    }
    return false;
}

bool ConnectionState::connectedLine(QStringView rest)
{
    // "n, host h)."
    const qint64 pid = leadingNumber(rest);
    QString host;
    constexpr QStringView HOST = u", host ";
    // For "123, host lab)." the process id is 123 and the host "lab". Without a host part the host
    // stays empty.
    if (const qsizetype at = rest.indexOf(HOST); at >= 0) {
        QStringView tail = rest.mid(at + HOST.size());
        if (tail.endsWith(u")."))
            tail.chop(2);
        host = tail.toString();
    }
    return moveTo(Kind::Connected, pid, host);
}

bool ConnectionState::beginningReceived(QStringView beginning)
{
    // After a loss the bridge waits again: the state stays "lost" until it connects.
    if (beginning.startsWith(WAITING_TEXT) && m_kind == Kind::Connected)
        return moveTo(Kind::Waiting);
    return false;
}

bool ConnectionState::bridgeEnded(int exitCode, bool crashed)
{
    m_exitCode = exitCode;
    m_crashed = crashed;
    // Once another bridge was reported, that kind outlasts the exit, whatever its code. The exit
    // code alone is enough when no such line was read, but a crash makes the code meaningless and
    // is not tested for it.
    if (m_kind == Kind::AnotherBridge || (!crashed && exitCode == ANOTHER_BRIDGE_EXIT)) {
        m_kind = Kind::AnotherBridge;
        return true;
    }
    m_kind = Kind::Ended;
    m_simulationPid = 0;
    m_simulationHost.clear();
    return true;
}

QString ConnectionState::text() const
{
    switch (m_kind) {
    case Kind::Waiting:
        return QStringLiteral("waiting for a simulation");
    case Kind::Connected:
        return m_simulationPid ? QStringLiteral("connected to simulation PID %1").arg(m_simulationPid)
                               : QStringLiteral("connected to a simulation");
    case Kind::Lost:
        return QStringLiteral("simulation lost, waiting for a new one");
    case Kind::AnotherBridge:
        return m_otherBridgePid ? QStringLiteral("another PinRelay (PID %1) serves this simulation").arg(m_otherBridgePid)
                                : QStringLiteral("another PinRelay serves this simulation");
    // Exit code 3 after the line "ERROR x" reads "PinRelay ended with exit code 3: ERROR x".
    case Kind::Ended: {
        QString text = m_crashed ? QStringLiteral("PinRelay ended by a signal")
                                 : QStringLiteral("PinRelay ended with exit code %1").arg(m_exitCode);
        if (!m_lastError.isEmpty())
            text += QStringLiteral(": ") + m_lastError;
        return text;
    }
    case Kind::NotFound:
        return QStringLiteral("PinRelay not found");
    }
    return QString();
}
