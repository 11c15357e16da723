// SPDX-License-Identifier: MIT
#include "GuardStats.h"

#include "FileProblem.h"
#include "JsonRead.h"


namespace tarnwick {

QString GuardStats::uptimeLabel() const
{
    // A negative uptime is not a duration; it reads as none.
    const qint64 secs = uptimeSecs < 0 ? 0 : uptimeSecs;
    const qint64 hours = secs / 3600;
    const qint64 minutes = (secs % 3600) / 60;
    const qint64 seconds = secs % 60;
    if (hours > 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
    return QStringLiteral("%1s").arg(seconds);
}

std::optional<GuardStats> GuardStats::fromJson(std::string_view json)
{
    return fromJson(json, nullptr);
}

// A null error pointer means no reason text is built on failure.
std::optional<GuardStats> GuardStats::fromJson(std::string_view json, QString* error)
{
    using namespace jsonread;
    const auto object = parseObject(json);
    if (!object) {
        if (error) {
            // The reason comes from examining the same text again; when it is empty, a fixed
            // message stands in.
            const QString why = problem::jsonError(json);
            *error = why.isEmpty() ? QStringLiteral("not a JSON object") : why;
        }
        return std::nullopt;
    }
    // A missing or null key reads as valid with no value, so it becomes 0 below.
    const Number total = number(*object, "total_alerts");
    const Number threats = number(*object, "threats");
    const Number actions = number(*object, "actions");
    const Number quarantined = number(*object, "quarantined");
    const Number uptime = number(*object, "uptime_secs");
    const Number peak = number(*object, "peak_risk");
    // `threats` and `quarantined` are not kept, but their type still counts.
    const std::pair<const char*, const Number*> keys[] = {{"total_alerts", &total}, {"threats", &threats},
                                                          {"actions", &actions},    {"quarantined", &quarantined},
                                                          {"uptime_secs", &uptime}, {"peak_risk", &peak}};
    // Keys are checked in table order, so only the first offending key is named: with both
    // total_alerts and peak_risk as strings, the message names total_alerts.
    for (const auto& [key, n] : keys) {
        if (!n->valid) {
            if (error)
                *error = QStringLiteral("%1 is not a number").arg(QLatin1String(key));
            return std::nullopt;
        }
    }
    // The "2h 5m" style split in uptimeLabel works like this: 7503 s gives 7503/3600 = 2 hours and
    // (7503 % 3600)/60 = 5 minutes, so "2h 5m"; 63 s gives "1m 3s"; 0 gives "0s".
    GuardStats s;
    s.totalAlerts = total.or_(0);
    s.actions = actions.or_(0);
    s.uptimeSecs = uptime.or_(0);
    s.peakRisk = peak.or_(0);
    return s;
}

GuardStats readStats(const QString& path)
{
    const auto bytes = jsonread::readWholeFile(path);
    if (!bytes)
        return {};
    // Any read or parse failure collapses to the all-zero record, and its reason is lost.
    return GuardStats::fromJson(jsonread::view(*bytes)).value_or(GuardStats{});
}

Checked<GuardStats> readStatsChecked(const QString& path)
{
    // Unlike readStats, this tells a missing file apart from one that could not be read or parsed.
    return jsonread::readFileChecked<GuardStats>(path);
}

} // namespace tarnwick
