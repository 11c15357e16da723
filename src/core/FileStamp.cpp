// SPDX-License-Identifier: MIT
#include "FileStamp.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tarnwick {

// A missing file gets size -1 and zero times, so a file that appears or vanishes between two
// stamps makes their entries unequal. Both times are kept as milliseconds since the epoch.
FileStamp::Entry FileStamp::entryOf(const QString& name, const QFileInfo& info)
{
    if (!info.exists())
        return Entry{name, -1, 0, 0};
    return Entry{name, info.size(), info.lastModified().toMSecsSinceEpoch(),
                 info.metadataChangeTime().toMSecsSinceEpoch()};
}

// Settled only when every entry's modification and status-change times are at or before now minus
// settleMs. For example, now = 10000 ms with settleMs 2000 gives a limit of 8000, so an entry
// modified at 8500 leaves the stamp unsettled. Missing entries carry times of 0 and always pass.
void FileStamp::settle(const QDateTime& now, qint64 settleMs)
{
    m_taken = true;
    const qint64 limit = now.toMSecsSinceEpoch() - settleMs;
    m_settled = std::all_of(m_entries.cbegin(), m_entries.cend(),
                            [limit](const Entry& e) { return e.modified <= limit && e.changed <= limit; });
}

FileStamp FileStamp::ofFile(const QString& path, const QDateTime& now, qint64 settleMs)
{
    FileStamp stamp;
    stamp.m_entries.append(entryOf(QString(), QFileInfo(path)));
    stamp.settle(now, settleMs);
    return stamp;
}

FileStamp FileStamp::ofFolder(const QString& path, const QDateTime& now, qint64 settleMs)
{
    FileStamp stamp;
    const QFileInfo folder(path);
    // The folder's own entry comes first, with an empty name. The listing is sorted by name, so
    // two stamps of the same content list their entries in the same order for the list comparison.
    stamp.m_entries.append(entryOf(QString(), folder));
    if (folder.isDir()) {
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& e : entries)
            stamp.m_entries.append(entryOf(e.fileName(), e));
    }
    stamp.settle(now, settleMs);
    return stamp;
}

bool FileStamp::unchangedAt(const FileStamp& later) const
{
    // Only this stamp must be settled, not `later`. The entry lists must match in count, order,
    // names, sizes and both times.
    return m_taken && m_settled && later.m_taken && m_entries == later.m_entries;
}

} // namespace tarnwick
