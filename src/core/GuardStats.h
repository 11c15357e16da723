// SPDX-License-Identifier: MIT
#pragma once

#include "ReadStatus.h"

#include <QString>

#include <optional>
#include <string_view>

namespace tarnwick {

// The engine's running counters (the stats file).
struct GuardStats {
    qint64 totalAlerts = 0;
    qint64 actions = 0;
    qint64 uptimeSecs = 0;
    qint64 peakRisk = 0;

    // "2h 5m", "5m 3s", "42s".
    QString uptimeLabel() const;

    // A whole stats document; nullopt when it is not an object or a key has
    // the wrong type.
    static std::optional<GuardStats> fromJson(std::string_view json);
    // The same, telling in `error` what was wrong.
    static std::optional<GuardStats> fromJson(std::string_view json, QString* error);

    bool operator==(const GuardStats&) const = default;
};

// Missing, unreadable or invalid file: the all-zero record.
GuardStats readStats(const QString& path);
// The same, with whether the file could be read: an invalid file (a key of
// the wrong type included) is unreadable, never counters of zero.
Checked<GuardStats> readStatsChecked(const QString& path);

} // namespace tarnwick
