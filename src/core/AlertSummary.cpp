// SPDX-License-Identifier: MIT
#include "AlertSummary.h"

namespace tarnwick {

int threatsToday(const QList<Alert>& alerts, const QDateTime& now)
{
    // Compared as instants, the bound converted once: comparing with a
    // local date-time would ask the C library for the zone (which reads the
    // zone file again) once per finding.
    const qint64 midnight = QDateTime(now.toLocalTime().date(), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    int count = 0;
    for (const Alert& a : alerts) {
        if (a.source != Source::system && a.severity >= Severity::medium && a.ts.toMSecsSinceEpoch() > midnight)
            ++count;
    }
    return count;
}

std::optional<Severity> worstRecent(const QList<Alert>& alerts, const QDateTime& now)
{
    const qint64 since = now.toMSecsSinceEpoch() - 30 * 60 * 1000;
    std::optional<Severity> worst;
    for (const Alert& a : alerts) {
        if (a.source == Source::system || a.ts.toMSecsSinceEpoch() < since)
            continue;
        if (!worst || a.severity > *worst)
            worst = a.severity;
    }
    return worst;
}

} // namespace tarnwick
