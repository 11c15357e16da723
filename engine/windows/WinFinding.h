// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::win {

// One finding of the Windows engine before it becomes a log line: the facts
// the responses need beside the text the panel shows.
struct WinFinding {
    Source source = Source::system;
    Severity severity = Severity::info;
    QString rule;                    // short rule id (de-duplication, tests)
    QString title;
    QString summary;                 // one sentence saying what was seen
    QString process;                 // image file name
    QString path;                    // executable or file path
    std::optional<qint64> pid;
    quint64 startTime = 0;           // the process's creation time (FILETIME), pid reuse guard
    QString cmdline;
    QStringList extra;               // further "Key: value" lines
    QStringList actions;             // filled by the responder
    QString mitre;                   // whole "MITRE ATT&CK: …" line, or empty
    bool networkThreat = false;
    bool operator==(const WinFinding&) const = default;

    // Summary, Process/Path/PID/Cmdline lines, the extra lines, the actions,
    // then the technique; every value made safe for one line.
    QString detail() const;
    Alert toAlert(const QDateTime& now) const;
};

} // namespace tarnwick::win
