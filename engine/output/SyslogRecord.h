// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnwick::engine {

struct Finding;

// One finding as a syslog message. The network targets get RFC 5424, with
// the facts as structured data; the local socket gets the form syslog(3)
// writes there, which the journal and rsyslog's socket input parse (they
// would take the RFC 5424 version digit for the program's name).
struct SyslogRecord {
    static constexpr int kFacilityAuth = 4;
    // Collectors must accept 2048 octets; a longer finding is cut to fit.
    static constexpr qsizetype kMaxMessageBytes = 2048;
    static inline const QByteArray appName = QByteArrayLiteral("Tarnwick_engine");
    static inline const QByteArray sdId = QByteArrayLiteral("tarnwick@32473");
    // A parameter taken from outside text (a path, a peer) is cut to this.
    static constexpr qsizetype kMaxParamChars = 256;

    int severity = 6;                       // syslog severity, 0 (emerg) to 7 (debug)
    QDateTime ts;
    QByteArray msgId;                       // the finding's rule, "-" when it has none
    QList<QPair<QByteArray, QString>> params; // parameters of the structured data element
    QString msg;                            // title and first detail line, one line

    static SyslogRecord from(const Finding& finding, const Alert& alert);

    // "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [SD] MSG", at most
    // kMaxMessageBytes; a MSG that is not plain ASCII starts with the BOM.
    QByteArray rfc5424(const QByteArray& hostName, qint64 procId) const;
    // "<PRI>Mmm dd hh:mm:ss APP-NAME[PROCID]: MSGID [SD] MSG" in local time.
    QByteArray localForm(qint64 procId) const;

    // critical→crit, high→err, medium→warning, low→notice, info→info.
    static int severityCode(Severity s);
    // An SD-PARAM value: '"', '\' and ']' escaped with a backslash, control
    // characters and line breaks turned into spaces, UTF-8.
    static QByteArray paramValue(const QString& value);
    // This machine's name as a HOSTNAME field: printable ASCII, "-" when
    // there is none.
    static QByteArray hostName();

private:
    QByteArray pri() const;
    QByteArray structuredData() const;
};

} // namespace tarnwick::engine
