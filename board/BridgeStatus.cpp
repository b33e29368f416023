// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/BridgeStatus.h"

namespace board {

namespace {

// The decimal number at the start of `text`; 0 when there is none.
std::int64_t leadingNumber(std::string_view text)
{
    std::int64_t value = 0;
    // At most 18 digits are read, so the value cannot overflow 64 bits; a longer run is cut there.
    // "1234, host x" stops at the comma and gives 1234.
    for (std::size_t i = 0; i < text.size() && i < 18 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool isPortLine(std::string_view line)
{
    return line.size() >= 2 && line[0] >= '0' && line[0] <= '4' && line[1] == ':';
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the length of the text, so a line shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Takes the three values as one state and returns true only if at least one of them differs. The
// last error, the exit code and the other bridge's PID are left alone.
bool BridgeStatus::moveTo(Kind kind, std::int64_t simulationPid, const std::string &host)
{
    if (m_kind == kind && m_simulationPid == simulationPid && m_simulationHost == host)
        return false;
    m_kind = kind;
    m_simulationPid = simulationPid;
    m_simulationHost = host;
    return true;
}

bool BridgeStatus::bridgeStarted()
{
    // Taken before the reset below overwrites the kind. A start while already waiting returns
    // false, though the reset still drops an earlier error.
    const bool changed = m_kind != Kind::Waiting;
    *this = BridgeStatus();
    return changed;
}

bool BridgeStatus::bridgeNotFound()
{
    return moveTo(Kind::NotFound);
}

bool BridgeStatus::lineReceived(std::string_view line)
{
    // Port lines are by far the most frequent: decide on them first and cheaply.
    if (isPortLine(line)) {
        // Output reaches us only from a simulation the bridge is connected to, also from a bridge
        // that does not announce the connection.
        if (m_kind == Kind::Waiting || m_kind == Kind::Lost)
            return moveTo(Kind::Connected);
        // An existing connection keeps the PID and host from its connection line. Port lines do
        // not bring the state back from another-bridge, ended or not-found either.
        return false;
    }
    if (startsWith(line, CONNECTED_TEXT))
        return connectedLine(line.substr(CONNECTED_TEXT.size()));
    if (startsWith(line, LOST_TEXT))
        return moveTo(Kind::Lost);
    if (startsWith(line, WAITING_TEXT))
        return beginningReceived(line);
    if (startsWith(line, "ERROR") || startsWith(line, "FATAL")) {
        // The latest error replaces the one before and is kept for text() to append once the
        // bridge has ended; by itself it does not count as a change.
        m_lastError = std::string(line);
        if (startsWith(line, ANOTHER_BRIDGE_TEXT)) {
            const std::int64_t other = leadingNumber(line.substr(ANOTHER_BRIDGE_TEXT.size()));
            // Compared before either member is assigned. The result of moveTo() would miss a case
            // where only the other bridge's PID differs.
            const bool changed = m_kind != Kind::AnotherBridge || m_otherBridgePid != other;
            m_otherBridgePid = other;
            moveTo(Kind::AnotherBridge);
            return changed;
        }
    }
    return false;
}

bool BridgeStatus::connectedLine(std::string_view rest)
{
    // "n, host h)."
    const std::int64_t pid = leadingNumber(rest);
    std::string host;
    constexpr std::string_view HOST = ", host ";
    // "1234, host box)." gives PID 1234 and host "box"; without the host part the name stays
    // empty.
    if (const std::size_t at = rest.find(HOST); at != std::string_view::npos) {
        std::string_view tail = rest.substr(at + HOST.size());
        if (tail.size() >= 2 && tail.substr(tail.size() - 2) == ").")
            tail.remove_suffix(2);
        host = std::string(tail);
    }
    return moveTo(Kind::Connected, pid, host);
}

bool BridgeStatus::beginningReceived(std::string_view beginning)
{
    // After a loss the bridge waits again: the state stays "lost" until it connects.
    if (startsWith(beginning, WAITING_TEXT) && m_kind == Kind::Connected)
        return moveTo(Kind::Waiting);
    return false;
}

bool BridgeStatus::bridgeEnded(int exitCode, bool crashed)
{
    m_exitCode = exitCode;
    m_crashed = crashed;
    // Once another bridge was reported, the end keeps that state whatever the exit code. Otherwise
    // the code decides, and only if the process did not crash.
    if (m_kind == Kind::AnotherBridge || (!crashed && exitCode == ANOTHER_BRIDGE_EXIT)) {
        m_kind = Kind::AnotherBridge;
        return true;
    }
    m_kind = Kind::Ended;
    m_simulationPid = 0;
    m_simulationHost.clear();
    return true;
}

std::string BridgeStatus::text() const
{
    switch (m_kind) {
    case Kind::Waiting:
        return "waiting for a simulation";
    case Kind::Connected:
        // The PID is 0 when the line carried no number, so the text leaves it out.
        return m_simulationPid ? "connected to simulation PID " + std::to_string(m_simulationPid)
                               : "connected to a simulation";
    case Kind::Lost:
        return "simulation lost, waiting for a new one";
    case Kind::AnotherBridge:
        return m_otherBridgePid ? "another PinRelay (PID " + std::to_string(m_otherBridgePid) + ") serves this simulation"
                                : "another PinRelay serves this simulation";
    case Kind::Ended: {
        std::string text = m_crashed ? "PinRelay ended by a signal"
                                     : "PinRelay ended with exit code " + std::to_string(m_exitCode);
        if (!m_lastError.empty())
            text += ": " + m_lastError;
        return text;
    }
    case Kind::NotFound:
        return "PinRelay not found";
    }
    return std::string();
}

const char *BridgeStatus::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Waiting:
        return "waiting";
    case Kind::Connected:
        return "connected";
    case Kind::Lost:
        return "lost";
    case Kind::AnotherBridge:
        return "another-bridge";
    case Kind::Ended:
        return "ended";
    case Kind::NotFound:
        return "not-found";
    }
    return "";
}

} // namespace board
