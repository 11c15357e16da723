// SPDX-License-Identifier: MIT
#include "FindingsSearch.h"

#include "JsonRead.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick {

namespace {

// The engine keeps a few rotated logs; any left from a larger setting are
// found as long as the numbers run on without a gap.
constexpr int kMaxRotated = 99;
constexpr qint64 kMaxLine = 64 * 1024;

bool matches(const Alert& a, const FindingsQuery& q)
{
    if (q.source && a.source != *q.source)
        return false;
    if (q.since && a.ts < *q.since)
        return false;
    if (q.until && a.ts > *q.until)
        return false;
    return q.text.isEmpty() || a.title.contains(q.text, Qt::CaseInsensitive)
        || a.detail.contains(q.text, Qt::CaseInsensitive);
}

} // namespace

QStringList historyFiles(const QString& logFile)
{
    QStringList older;
    for (int i = 1; i <= kMaxRotated; ++i) {
        const QString name = logFile + QLatin1Char('.') + QString::number(i);
        if (!QFileInfo(name).isFile())
            break;
        older.prepend(name);
    }
    return older << logFile;
}

QList<Alert> searchFindings(const QString& logFile, const FindingsQuery& query)
{
    QList<Alert> out;
    for (const QString& path : historyFiles(logFile)) {
        QFile file;
        // Never waits on a FIFO or device put in a log's place.
        if (!jsonread::openRegularFile(file, path))
            continue;
        while (!file.atEnd()) {
            QByteArray line = file.readLine(kMaxLine + 1);
            if (line.size() > kMaxLine) {
                // Too long to be a finding: skip to its end.
                while (!line.endsWith('\n') && !file.atEnd())
                    line = file.readLine(kMaxLine + 1);
                continue;
            }
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (const auto a = Alert::tryParse(jsonread::view(line)); a && matches(*a, query))
                out.append(*a);
        }
    }
    return out;
}

std::optional<QDateTime> parseLocalTime(const QString& text, bool endOfDay)
{
    const QString t = text.trimmed();
    // QDate's ISO reading takes the date at the start of a longer text too.
    const QDate day = t.size() == 10 ? QDate::fromString(t, Qt::ISODate) : QDate();
    if (day.isValid()) {
        const QDateTime start(day, QTime(0, 0), Qt::LocalTime);
        return endOfDay ? start.addDays(1).addSecs(-1) : start;
    }
    QString iso = t;
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    // Without "Z" or an offset, ISO 8601 times read as local ones.
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

} // namespace tarnwick
