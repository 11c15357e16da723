// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::engine {

// One finding before it becomes a log line: the facts the responses need
// beside the text the panel shows.
struct Finding {
    Source source = Source::system;
    Severity severity = Severity::info;
    QString title;
    QString summary;                 // a sentence saying what was seen
    QString process;                 // image name
    QString path;                    // executable path
    std::optional<qint64> pid;
    quint64 startTime = 0;           // the process's start in clock ticks (pid reuse guard)
    QString cmdline;
    QStringList extra;               // further detail lines, already clean
    QStringList actions;             // "Action: …" texts, filled by the responder
    QString mitre;                   // whole "MITRE ATT&CK: …" line, or empty
    bool networkThreat = false;      // tunnels, reverse shells, command-and-control
    QString rule;                    // short rule id, for de-duplication and tests

    // The detail text: summary, Process/Path/PID/Cmdline lines, the extra
    // lines, the actions, then the technique.
    QString detail() const;
    Alert toAlert(const QDateTime& now) const;

    static Finding system(Severity severity, const QString& title, const QString& summary);
};

} // namespace tarnwick::engine

Q_DECLARE_METATYPE(tarnwick::engine::Finding)
