// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QDateTime>
#include <QList>

#include <array>
#include <optional>

namespace tarnwick {

// Values the overview derives from the alerts (log order) and the time now.
namespace summary {

// Medium or worse, not from the system sentinel, strictly after local
// midnight of `now`'s day.
int threatsToday(const QList<Alert>& alerts, const QDateTime& now);

// The highest severity of the non-system alerts at or after now − 30 min;
// nullopt when there is none.
std::optional<Severity> worstRecent(const QList<Alert>& alerts, const QDateTime& now);

// For each Source (by position), the last alert of that source in log order.
std::array<std::optional<Alert>, 6> lastBySource(const QList<Alert>& alerts);

} // namespace summary
} // namespace tarnwick
