// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/AccessPolicy.h"

#include "board/EscapedText.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <string>

namespace web {

namespace {

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    // The loop below indexes b by a's size, so the sizes must be equal first.
    if (a.size() != b.size())
        return false;
    // Each differing byte leaves bits set here that later equal bytes cannot clear, so the result
    // is zero only when every byte matches.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// An Origin as the log may show it: no control characters, not too long.
QString shownOrigin(const QByteArray &origin)
{
    // The cut to 200 bytes comes before the escaping, so the limit counts the bytes as received.
    const std::string escaped = board::escapedText(std::string_view(origin.constData(), static_cast<std::size_t>(std::min<qsizetype>(origin.size(), 200))));
    return QString::fromStdString(escaped);
}

bool isLoopbackName(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    QHostAddress address;
    // setAddress only parses and looks nothing up, so any name other than localhost is no loopback
    // name, whatever it resolves to.
    return address.setAddress(bare) && isLoopback(address);
}

} // namespace

std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error)
{
    ListenAddress listen;
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("\"%1\": an IPv6 address needs its closing \"]\"").arg(text);
            return std::nullopt;
        }
        host = text.left(close + 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                *error = QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
                return std::nullopt;
            }
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        // More than one colon outside brackets leaves it unclear where the address ends and the
        // port begins.
        if (text.indexOf(u':') != colon) {
            *error = QStringLiteral("\"%1\": write an IPv6 address in brackets, e.g. [::1]:%2").arg(text).arg(DEFAULT_PORT);
            return std::nullopt;
        }
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    // A null port means that no colon was given. "HOST:" gives an empty port instead, which toUInt
    // refuses below.
    if (!port.isNull()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // toUInt would take "+80", hence the check of the sign. Port 0 passes and leaves the
        // choice to the system.
        if (!ok || number > 65535 || port.startsWith(u'+')) {
            *error = QStringLiteral("\"%1\": the port must be a number from 0 to 65535").arg(text);
            return std::nullopt;
        }
        listen.port = static_cast<quint16>(number);
    }
    const QString bare = host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host;
    if (bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        listen.address = QHostAddress(QHostAddress::LocalHost);
    } else if (!listen.address.setAddress(bare)) {
        *error = QStringLiteral("\"%1\": the host must be an IP address or localhost").arg(text);
        return std::nullopt;
    }
    if ((listen.address.protocol() == QAbstractSocket::IPv6Protocol) != host.startsWith(u'[')) {
        *error = QStringLiteral("\"%1\": write an IPv6 address in brackets, and only that").arg(text);
        return std::nullopt;
    }
    listen.host = host;
    return listen;
}

bool isLoopback(const QHostAddress &address)
{
    return address.isLoopback();
}

QByteArray newAccessToken()
{
    quint32 words[4];
    // The system's generator, not a seeded one, since the token must not be predictable. Its hex
    // form also satisfies the pattern in readAccessToken.
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

std::optional<QByteArray> readAccessToken(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray token = file.readLine(1024).trimmed();
    static const QRegularExpression TOKEN(QStringLiteral("^[A-Za-z0-9_-]{16,}$"));
    // An empty file or first line fails here. That matters because AccessPolicy takes an empty
    // token to mean that none is needed.
    if (!TOKEN.match(QString::fromLatin1(token)).hasMatch()) {
        *error = QStringLiteral("the token file %1 must hold one line of at least 16 letters, digits, \"-\" or \"_\"")
                     .arg(path);
        return std::nullopt;
    }
    return token;
}

bool AccessPolicy::tokenAccepted(const QByteArray &queryToken) const
{
    return !tokenRequired() || sameSecret(queryToken, m_token);
}

QString AccessPolicy::originRefusal(const QByteArray &origin, const QByteArray &host) const
{
    if (origin.isEmpty())
        return QStringLiteral("no Origin header");
    if (host.isEmpty())
        return QStringLiteral("no Host header");
    const QUrl url(QString::fromLatin1(origin));
    const QString scheme = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    const QByteArray expected = scheme.toLatin1() + "://" + host.toLower();
    if (origin.toLower() != expected || !url.isValid())
        return QStringLiteral("Origin %1 is not this server's page").arg(shownOrigin(origin));
    if (!tokenRequired() && !isLoopbackName(url.host()))
        return QStringLiteral("Origin %1 is not a loopback name").arg(shownOrigin(origin));
    return QString();
}

} // namespace web
