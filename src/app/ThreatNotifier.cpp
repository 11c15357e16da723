// SPDX-License-Identifier: MIT
#include "ThreatNotifier.h"

#include "AlertSummary.h"
#include "TrayService.h"

#include <algorithm>

namespace tarnwick {

// Takes the alerts of each refresh, sets the tray's threat look from the worst recent severity,
// and runs the plan that `NotificationPolicy` returns. `carryOut()` shows popups and summaries
// through the tray and emits the matching signals, then re-arms a single-shot timer for the
// policy's next summary; that timer's `tick()` feeds back into `carryOut()`.
ThreatNotifier::ThreatNotifier(const Clock& clock, TrayService* tray, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_tray(tray)
    , m_policy(clock.now())
{
    m_summaryTimer.setSingleShot(true);
    connect(&m_summaryTimer, &QTimer::timeout, this, &ThreatNotifier::tick);
}

void ThreatNotifier::setLimits(NotificationPolicy::Limits limits)
{
    // Replaces the policy with a new one started now, so whatever it had counted so far is
    // dropped.
    m_policy = NotificationPolicy(m_clock.now(), limits);
}

void ThreatNotifier::handle(const QList<Alert>& alerts)
{
    const QDateTime now = m_clock.now();
    const auto worst = tarnwick::worstRecent(alerts, now);
    // The tray turns to its threat look only for a recent alert of high severity or above.
    if (m_tray)
        m_tray->setThreatState(worst && *worst >= Severity::high);
    carryOut(m_policy.pass(alerts, now));
}

void ThreatNotifier::tick()
{
    carryOut(m_policy.tick(m_clock.now()));
}

void ThreatNotifier::logsCleared()
{
    m_policy.restart(m_clock.now());
}

void ThreatNotifier::carryOut(const NotifyPlan& plan)
{
    if (plan.summary > 0) {
        if (m_tray)
            m_tray->notifySummary(plan.summary, plan.summaryCritical);
        Q_EMIT summaryNotified(plan.summary);
    }
    for (const Alert& a : plan.popups) {
        if (m_tray)
            m_tray->notifyThreat(a);
        Q_EMIT threatNotified(a);
    }
    schedule();
}

void ThreatNotifier::schedule()
{
    const auto due = m_policy.summaryDue();
    if (!due) {
        m_summaryTimer.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, m_clock.now().msecsTo(*due));
    // A past due time starts the timer at 0; waits are capped at one day, to fit QTimer's int
    // milliseconds.
    m_summaryTimer.start(int(std::min<qint64>(wait, 24 * 3600 * 1000)));
}

} // namespace tarnwick
