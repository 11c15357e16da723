// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "FindingRecord.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::engine {

// A MITRE ATT&CK technique with the CVSS rating of what the finding means.
struct MitreTechnique {
    QString id;       // "T1059.004"
    QString name;     // "Unix Shell"
    double cvss = 0;
    bool operator==(const MitreTechnique&) const = default;
};

// One finding from rule to output: the facts the responses, the log, syslog,
// the metrics and the push need, kept as fields. Text for people (the
// detail lines) is made from them at the edge.
struct Finding {
    Source source = Source::system;
    Severity severity = Severity::info;
    QString title;
    QString summary;                 // a sentence saying what was seen
    QString process;                 // image name
    QString path;                    // the file concerned (a process's executable, " (deleted)" noted)
    std::optional<qint64> pid;
    quint64 startTime = 0;           // the process's start in clock ticks (pid reuse guard)
    QString cmdline;
    QString exe;                     // the process's executable path, when a process is concerned
    QStringList argv;
    std::optional<qint64> uid;       // the process's user
    QString peer;                    // the remote end ("203.0.113.5:4444"), when one is concerned
    QStringList extra;               // further detail lines ("Key: value"), made by the engine
    QStringList actions;             // "Action: …" texts, filled by the responder
    std::optional<MitreTechnique> technique;
    bool networkThreat = false;      // tunnels, reverse shells, command-and-control
    QString rule;                    // short rule id, for de-duplication and tests

    // The whole "MITRE ATT&CK: …" line, or empty without a technique.
    QString mitre() const;
    // The detail text: summary, Process/Path/PID/Cmdline lines, the extra
    // lines, the actions, then the technique. Only the engine's own words
    // start a line: a summary that would read as a field, an action or a
    // technique (it begins with a program's name) is set apart first.
    QString detail() const;
    // The facts as the log carries them beside the detail text.
    FindingRecord record() const;
    Alert toAlert(const QDateTime& now) const;

    static Finding system(Severity severity, const QString& title, const QString& summary);
};

} // namespace tarnwick::engine

Q_DECLARE_METATYPE(tarnwick::engine::Finding)
