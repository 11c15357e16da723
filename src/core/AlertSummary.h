// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace tarnwick {

// Findings of severity medium or higher, system sentinel excluded, whose time
// lies strictly after the local midnight that starts the day of `now`.
int threatsToday(const QList<Alert>& alerts, const QDateTime& now);

// The highest severity among findings not from the system sentinel whose time
// is at or after 30 minutes before `now`; nullopt when none qualifies.
std::optional<Severity> worstRecent(const QList<Alert>& alerts, const QDateTime& now);

} // namespace tarnwick
