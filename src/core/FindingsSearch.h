// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

// A search of the whole alert history: the log and the files the engine
// rotated it into ("Tarnwick.log.jsonl.1" is the newest of those, higher
// numbers older).
struct FindingsQuery {
    QString text;                   // in the title or the detail, any letter case; empty: any
    std::optional<QDateTime> since; // at or after
    std::optional<QDateTime> until; // at or before
    std::optional<Source> source;
};

// The log's rotated files that exist, oldest first, then the log itself.
QStringList historyFiles(const QString& logFile);

// Every finding of the history that matches, oldest first. Reads the files
// line by line (a line longer than the log's own limit is passed over), so
// the cost grows with the history but not the memory beyond the matches.
QList<Alert> searchFindings(const QString& logFile, const FindingsQuery& query);

// The `keep` newest matches of the history (oldest first) and how many
// matched in all, for a view that shows a bounded list: the memory held
// is bounded by `keep`, not by the history. `goOn`, asked between lines,
// ends the search early when it answers false (a newer search replaced
// this one); `complete` then says so.
struct FindingsFound {
    QList<Alert> newest;
    qint64 matched = 0;
    bool complete = true;
};
FindingsFound searchNewestFindings(const QString& logFile, const FindingsQuery& query, int keep,
                                   const std::function<bool()>& goOn = {});

// "2026-03-03", "2026-03-03 14:05", "2026-03-03T14:05:30": a local time.
// A date alone is its first moment, or with `endOfDay` its last second.
std::optional<QDateTime> parseLocalTime(const QString& text, bool endOfDay);

} // namespace tarnwick
