// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace tarnwick {

// What a file, or a folder and the files in it, looked like at one moment:
// sizes, modification and status-change times. A later stamp equal to a
// settled one shows, without reading anything, that the content has not
// changed. A stamp is settled when every time in it lies at least kSettle
// before the moment it was taken: a write within the same tick of the file
// system's clock (and of the same size) could otherwise hide behind it.
class FileStamp {
public:
    static constexpr qint64 kSettleMs = 2000;

    // Not taken: equal to nothing, so the content is always read.
    FileStamp() = default;
    // `settleMs` other than kSettleMs only where every write is known to
    // change a size or a time (tests).
    static FileStamp ofFile(const QString& path, const QDateTime& now, qint64 settleMs = kSettleMs);
    // The folder itself and every entry in it (not recursive).
    static FileStamp ofFolder(const QString& path, const QDateTime& now, qint64 settleMs = kSettleMs);

    bool taken() const { return m_taken; }
    bool settled() const { return m_settled; }
    // Whether `later` proves the content the same as when this was taken.
    bool unchangedAt(const FileStamp& later) const;

private:
    struct Entry {
        QString name;
        qint64 size = -1; // -1: missing
        qint64 modified = 0;
        qint64 changed = 0;
        bool operator==(const Entry&) const = default;
    };
    static Entry entryOf(const QString& name, const QFileInfo& info);
    void settle(const QDateTime& now, qint64 settleMs);

    QList<Entry> m_entries;
    bool m_taken = false;
    bool m_settled = false;
};

} // namespace tarnwick
