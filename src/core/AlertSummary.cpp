// SPDX-License-Identifier: MIT
#include "AlertSummary.h"

namespace tarnwick {

int threatsToday(const QList<Alert>& alerts, const QDateTime& now)
{
    const QDateTime midnight(now.toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
    int count = 0;
    for (const Alert& a : alerts) {
        if (a.source != Source::system && a.severity >= Severity::medium && a.ts > midnight)
            ++count;
    }
    return count;
}

std::optional<Severity> worstRecent(const QList<Alert>& alerts, const QDateTime& now)
{
    const QDateTime since = now.addSecs(-30 * 60);
    std::optional<Severity> worst;
    for (const Alert& a : alerts) {
        if (a.source == Source::system || a.ts < since)
            continue;
        if (!worst || a.severity > *worst)
            worst = a.severity;
    }
    return worst;
}

} // namespace tarnwick
