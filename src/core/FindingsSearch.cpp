// SPDX-License-Identifier: MIT
#include "FindingsSearch.h"

#include "JsonRead.h"

#include <QFile>
#include <QFileInfo>

#include <deque>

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

namespace {

// Hands every finding of the history that matches to `found`, oldest first,
// while `goOn` (when given) answers true; whether it read to the end.
bool scanHistory(const QString& logFile, const FindingsQuery& query, const std::function<bool()>& goOn,
                 const std::function<void(Alert&&)>& found)
{
    for (const QString& path : historyFiles(logFile)) {
        QFile file;
        // Never waits on a FIFO or device put in a log's place.
        if (!jsonread::openRegularFile(file, path))
            continue;
        while (!file.atEnd()) {
            if (goOn && !goOn())
                return false;
            QByteArray line = file.readLine(kMaxLine + 1);
            if (line.size() > kMaxLine) {
                // Too long to be a finding: skip to its end.
                while (!line.endsWith('\n') && !file.atEnd())
                    line = file.readLine(kMaxLine + 1);
                continue;
            }
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (auto a = Alert::tryParse(jsonread::view(line)); a && matches(*a, query))
                found(std::move(*a));
        }
    }
    return true;
}

} // namespace

QList<Alert> searchFindings(const QString& logFile, const FindingsQuery& query)
{
    QList<Alert> out;
    scanHistory(logFile, query, {}, [&out](Alert&& a) { out.append(std::move(a)); });
    return out;
}

FindingsFound searchNewestFindings(const QString& logFile, const FindingsQuery& query, int keep,
                                   const std::function<bool()>& goOn)
{
    FindingsFound result;
    if (keep <= 0)
        keep = 1;
    std::deque<Alert> window;
    result.complete = scanHistory(logFile, query, goOn, [&](Alert&& a) {
        ++result.matched;
        window.push_back(std::move(a));
        if (window.size() > size_t(keep))
            window.pop_front();
    });
    result.newest.reserve(qsizetype(window.size()));
    for (Alert& a : window)
        result.newest.append(std::move(a));
    return result;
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
