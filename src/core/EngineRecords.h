// SPDX-License-Identifier: MIT
#pragma once

// The engine's side of its shared files: each function builds exactly the
// bytes the engine writes, so the panel's lenient readers can be tested
// against the writer.

#include "Alert.h"
#include "Conn.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnwick {

// One finding as one line of the alert log: a compact JSON object followed by
// a line feed. The source is written as its full label, the severity in lower
// case, the time as whole seconds since the epoch, and "pid" only when known.
QByteArray alertLogLine(const Alert& alert);

// The counters of the stats file.
struct EngineCounters {
    qint64 totalAlerts = 0;
    qint64 threats = 0;
    qint64 actions = 0;
    qint64 quarantined = 0;
    qint64 uptimeSecs = 0;
    qint64 peakRisk = 0;
    // Findings the alert log could not take, and failures of each output
    // ("log", "stats", "syslog", "push"…) since the engine started; written
    // as "lost_findings" and "output_failures", which older readers ignore.
    qint64 lostFindings = 0;
    QList<QPair<QString, qint64>> outputFailures = {};
    bool operator==(const EngineCounters&) const = default;
};
QByteArray statsDocument(const EngineCounters& counters);

// One connection of the connections file, with its local end.
struct WatchedConn {
    Conn conn;
    QString localAddr;
    qint64 localPort = 0;
    bool operator==(const WatchedConn&) const = default;
};
// {"conns": [...]} in the given order.
QByteArray connsDocument(const QList<WatchedConn>& conns);

// "MITRE ATT&CK: <technique> <name> · CVSS <score> <level>", the score with
// one decimal and the level named from the score (Critical from 9.0, High
// from 7.0, Medium from 4.0, Low above 0, else None).
QString mitreLine(const QString& technique, const QString& name, double cvss);

// A value fit for one "Key: value" line of a finding's detail: control
// characters (line breaks included) become spaces, so outside text can never
// start a line of its own, and the text is cut to `maxChars` with "…".
QString detailValue(const QString& text, qsizetype maxChars = 1024);

} // namespace tarnwick
