// SPDX-License-Identifier: MIT
#pragma once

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
// Copies "<id>.bin" back to originalPath (which must be absolute), then
// removes the pair.
bool restoreQuarantine(const QString& dir, const QuarantineItem& item);
// Removes "<id>.bin" and "<id>.json".
bool deleteQuarantine(const QString& dir, const QuarantineItem& item);

} // namespace tarnwick
