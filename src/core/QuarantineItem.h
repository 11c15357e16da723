// SPDX-License-Identifier: MIT
#pragma once

#include "QuarantineResult.h"
#include "ReadStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace tarnwick {

// One file the engine moved into the quarantine: a record "<id>.json" and
// the file's bytes in "<id>.bin".
struct QuarantineItem {
    QString id;
    QString originalPath;
    QString reason;
    QDateTime ts;   // local time
    qint64 size = 0;
    QString sha256;  // hex SHA-256 of the content as recorded; empty when none
    // Permission bits of the file when it was quarantined (key "mode");
    // nullopt in records written before they were kept.
    std::optional<int> mode = std::nullopt;

    // Last component of originalPath, split at '/' and '\'.
    QString fileName() const;
    // Whether `id` may name files inside the quarantine folder: not empty,
    // not "." or "..", no '/', '\', ':' or NUL.
    bool hasSafeId() const;

    static std::optional<QuarantineItem> fromJson(std::string_view json);

    bool operator==(const QuarantineItem&) const = default;
};

// The records of the quarantine folder `dir`, newest first.
QList<QuarantineItem> readQuarantine(const QString& dir);
// The same, with whether the folder could be listed and how many records
// were left out because they could not be read.
Checked<QList<QuarantineItem>> readQuarantineChecked(const QString& dir);
// Puts "<id>.bin" back at originalPath (which must be absolute), with the
// permission bits the record kept, then removes the pair. The record is read again and must still say what `item` says; a
// recorded SHA-256 must match the content. A different file found at the
// original path is first quarantined as a new item (its reason says it was
// replaced by this restore); the path is written through a new file renamed
// over it, so a link planted there is replaced, never followed. `now` stamps
// that new item.
QuarantineResult restoreQuarantine(const QString& dir, const QuarantineItem& item,
                                   const QDateTime& now = QDateTime::currentDateTime());
// Gives the file at `path` the permission bits the record kept: read, write
// and execute only (set-user-ID, set-group-ID and sticky bits are never
// given back to a restored file). True when the record kept none.
bool applyRecordedMode(const QString& path, const QuarantineItem& item);
// Removes "<id>.bin" and "<id>.json".
bool deleteQuarantine(const QString& dir, const QuarantineItem& item);

// The record "<id>.json" of a quarantined file, as the engine writes it,
// with the hex SHA-256 of its content.
QByteArray quarantineRecord(const QuarantineItem& item, const QString& sha256Hex);

} // namespace tarnwick
