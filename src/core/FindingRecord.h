// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// The process a finding is about, as the engine knew it.
struct FindingProcess {
    std::optional<qint64> pid;
    quint64 startTime = 0;   // clock ticks since boot; with pid it names one process
    QString name;            // the executable's file name
    QString exe;             // the executable's path
    QStringList argv;
    std::optional<qint64> uid;

    bool operator==(const FindingProcess&) const = default;
};

// A finding's facts as the engine holds them, carried by the alert log as
// keys beside the design's ones (which older readers ignore). Readers show
// these fields as they are and never take them apart again; a log line
// without them is read from its detail text.
struct FindingRecord {
    QString rule;            // "reverse-shell", "persistence/T1053.003", "system"
    QString summary;         // the sentence saying what was seen
    QString technique;       // "T1059.004"
    QString techniqueName;   // "Unix Shell"
    std::optional<double> cvss;
    std::optional<FindingProcess> process;
    QString path;            // the file the finding is about
    QString peer;            // the remote end, "203.0.113.5:4444"
    QStringList notes;       // further lines ("Parent: …", "Library: …")
    QStringList actions;     // what the engine did, one text per step

    bool operator==(const FindingRecord&) const = default;
};

// "CVSS 9.8 Critical": the score with one decimal and its level (Critical
// from 9.0, High from 7.0, Medium from 4.0, Low above 0, else None).
QString cvssRating(double cvss);

} // namespace tarnwick
