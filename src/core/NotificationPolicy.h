// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

namespace tarnwick {

// What to raise after one look at the alert log.
struct NotifyPlan {
    QList<Alert> popups; // one threat notification each, in log order
    int summary = 0;     // when above 0: one summary notification for this many
    bool summaryCritical = false; // a critical finding is among them
    bool operator==(const NotifyPlan&) const = default;
};

// Which high and critical findings (system sentinel excluded) become desktop
// notifications, and when. Decides only; it raises nothing and reads no
// clock, so each step follows from its arguments and what it remembers.
//
// - The first pass is history: nothing is raised, everything in the log
//   counts as handled.
// - A finding is new when its second is later than the newest handled
//   second (the watermark), or when it stands at that second but was not
//   handled yet. The log stamps whole seconds, so what was handled at the
//   watermark second is remembered by content, and counted: two equal lines
//   are two findings.
// - At most `popups` threat notifications within any `window`; new findings
//   beyond that are held back and announced by one summary when that window
//   ends. Every new finding is counted once, in a popup or a summary.
class NotificationPolicy {
public:
    struct Limits {
        int popups = 3;
        qint64 windowMs = 10'000;
    };

    // `start`: the panel's start; findings stamped before its second are old.
    explicit NotificationPolicy(const QDateTime& start);
    NotificationPolicy(const QDateTime& start, Limits limits);

    // One threat pass over the alerts just read, in log order, at `now` (the
    // panel's clock). A summary that has come due is part of the plan.
    NotifyPlan pass(const QList<Alert>& alerts, const QDateTime& now);
    // The summary that has come due by `now`, if any.
    NotifyPlan tick(const QDateTime& now);
    // The log was emptied at `now`: what is stamped from this second on is new.
    void restart(const QDateTime& now);

    // When the held-back findings are to be announced.
    std::optional<QDateTime> summaryDue() const { return m_due; }
    int heldBack() const { return m_held; }
    // The newest handled second (seconds since the epoch).
    qint64 watermark() const { return m_watermark; }

    // Notified at all: not from the system sentinel, at least high.
    static bool notifiable(const Alert& alert);

private:
    static QByteArray contentKey(const Alert& alert);

    Limits m_limits;
    bool m_first = true;
    qint64 m_watermark;
    QHash<QByteArray, int> m_atWatermark; // handled findings of the watermark second
    QList<QDateTime> m_shown;             // threat popups of the current window
    int m_held = 0;
    bool m_heldCritical = false;
    std::optional<QDateTime> m_due;
};

} // namespace tarnwick
