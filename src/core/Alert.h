// SPDX-License-Identifier: MIT
#pragma once

#include "FindingRecord.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace tarnwick {

// Ordered: later members are more severe, and callers compare by position.
enum class Severity { info, low, medium, high, critical };

// The engine's sentinels, in the order the screens list them.
enum class Source { network, process, persistence, files, dns, system };

// "critical", "high", "medium", "low" in any letter case; anything else is info.
Severity severityFrom(const QString& text);
// Short codes "NET", "PROC", "PERSIST", "FILE", "DNS" in any letter case; anything else is system.
Source sourceFrom(const QString& code);

// Lower-case names used by tarnwickctl's JSON ("critical", "network").
QString severityName(Severity s);
QString sourceName(Source s);
std::optional<Severity> severityFromName(const QString& name);
std::optional<Source> sourceFromName(const QString& name);
// The full label the engine writes into the log ("Network", "DNS", "Files").
QString sourceLabel(Source s);

// One finding of the engine, as one line of the alert log.
struct Alert {
    QDateTime ts;                     // local time
    Source source = Source::system;
    Severity severity = Severity::info;
    QString title;
    QString detail;
    std::optional<qint64> pid;
    // The finding's facts, when the line carries them (engines that write
    // records); nullopt for older lines, whose detail text is all there is.
    std::optional<FindingRecord> record;
    // The line's severity and source words when they name none this
    // version knows ("apocalyptic"): the finding then counts as info and
    // system, and the detail view says what the line said. Empty otherwise.
    QString unknownSeverity;
    QString unknownSource;

    // One log line (UTF-8, without its terminator) to an alert; nullopt for a
    // blank, invalid or wrongly typed line. Never throws.
    static std::optional<Alert> tryParse(std::string_view utf8Line);
    static std::optional<Alert> tryParse(const QString& line);

    bool operator==(const Alert&) const = default;
};

// The alerts of the last 500 lines of the log at `path`, in file order
// (oldest first). Reads only the tail of the file, so the cost does not grow
// with the log. Missing or unreadable file: empty list.
QList<Alert> readAlerts(const QString& path);
// The same for an open log, looking only at its first `end` bytes.
QList<Alert> readAlerts(QFile& file, qint64 end);

// Empties the log in place (same file, length 0). A missing log is left
// missing and counts as success.
bool clearLogs(const QString& path);

} // namespace tarnwick
