// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "Clock.h"
#include "NotificationPolicy.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tarnwick {

class TrayService;

// Carries out the notification policy after each refresh: the tray's threat
// state, the threat popups, and the summary when its window ends (on a
// timer). The tray may be null (no tray, no notifications).
class ThreatNotifier : public QObject {
    Q_OBJECT

public:
    // `clock` must outlive this; "now" starts the policy.
    ThreatNotifier(const Clock& clock, TrayService* tray, QObject* parent = nullptr);

    void setLimits(NotificationPolicy::Limits limits);
    // The threat pass over the alerts just read (log order).
    void handle(const QList<Alert>& alerts);
    // The summary timer's work, also for tests that move the clock by hand.
    void tick();
    // The log was emptied now.
    void logsCleared();
    const NotificationPolicy& policy() const { return m_policy; }

Q_SIGNALS:
    void threatNotified(const tarnwick::Alert& alert);
    void summaryNotified(int count);

private:
    void carryOut(const NotifyPlan& plan);
    void schedule();

    const Clock& m_clock;
    QPointer<TrayService> m_tray;
    NotificationPolicy m_policy;
    QTimer m_summaryTimer;
};

} // namespace tarnwick
