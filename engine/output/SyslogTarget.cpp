// SPDX-License-Identifier: MIT
#include "output/SyslogTarget.h"

#include <QHostAddress>

namespace tarnwick::engine {

namespace {

// Used when the target text has no ":PORT".
constexpr quint16 kDefaultPort = 514;

// A host name as DNS allows it (letters, digits, '-', '.', '_'), or an IPv4
// address: nothing that could smuggle a second value into the target.
bool plainHostName(const QString& host)
{
    // Empty names and names longer than 253 characters are refused before the characters are
    // checked.
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
                     || c == u'.' || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<SyslogTarget> SyslogTarget::parse(const QString& text)
{
    SyslogTarget t;
    if (text == QLatin1String("local"))
        return t;
    QString rest;
    if (text.startsWith(QLatin1String("udp://"))) {
        t.transport = Transport::udp;
        rest = text.mid(6);
    } else if (text.startsWith(QLatin1String("tcp://"))) {
        t.transport = Transport::tcp;
        rest = text.mid(6);
    } else {
        return std::nullopt;
    }

    QString portText;
    // The bracketed form must hold a valid IPv6 literal; names or IPv4 addresses in brackets are
    // refused.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        t.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = after.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        const QHostAddress address(t.host);
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            t.host = rest.left(colon);
            portText = rest.mid(colon + 1);
            if (portText.isEmpty())
                return std::nullopt;
        } else {
            t.host = rest;
        }
        if (!plainHostName(t.host))
            return std::nullopt;
    }

    t.port = kDefaultPort;
    if (!portText.isEmpty()) {
        // Only ASCII digits pass, so signs or spaces are refused before toUInt() sees the text.
        for (QChar c : portText) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // "0" and "65536" are both refused; the range is 1 to 65535.
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        t.port = quint16(port);
    }
    return t;
}

QString SyslogTarget::text() const
{
    switch (transport) {
    case Transport::local:
        return QStringLiteral("local");
    case Transport::udp:
    case Transport::tcp: {
        const QString scheme = transport == Transport::udp ? QStringLiteral("udp://") : QStringLiteral("tcp://");
        const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
        return scheme + shown + QLatin1Char(':') + QString::number(port);
    }
    }
    // Only reached by a value outside the enum's three members.
    return {};
}

} // namespace tarnwick::engine
