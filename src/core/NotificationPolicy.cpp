// SPDX-License-Identifier: MIT
#include "NotificationPolicy.h"

#include <algorithm>

namespace tarnwick {

NotificationPolicy::NotificationPolicy(const QDateTime& start)
    : NotificationPolicy(start, Limits{})
{
}

NotificationPolicy::NotificationPolicy(const QDateTime& start, Limits limits)
    : m_limits(limits)
    , m_watermark(start.toSecsSinceEpoch())
{
}

bool NotificationPolicy::notifiable(const Alert& alert)
{
    return alert.source != Source::system && alert.severity >= Severity::high;
}

QByteArray NotificationPolicy::contentKey(const Alert& alert)
{
    // Length-prefixed, so no text can pass for another field.
    QByteArray key;
    // Each part becomes its byte length, a colon, then the bytes, so a title "a:b" is written
    // "3:a:b" and cannot run into the detail.
    auto add = [&key](const QByteArray& part) { key += QByteArray::number(part.size()) + ':' + part; };
    add(QByteArray::number(int(alert.source)));
    add(QByteArray::number(int(alert.severity)));
    add(alert.title.toUtf8());
    add(alert.detail.toUtf8());
    // A missing pid is written "-", which no number produces, so it differs from pid 0.
    add(alert.pid ? QByteArray::number(*alert.pid) : QByteArray("-"));
    return key;
}

NotifyPlan NotificationPolicy::tick(const QDateTime& now)
{
    NotifyPlan plan;
    // Only a due summary is reported, and all held state is cleared with it; before then the plan
    // is empty.
    if (m_due && now >= *m_due) {
        plan.summary = m_held;
        plan.summaryCritical = m_heldCritical;
        m_held = 0;
        m_heldCritical = false;
        m_due.reset();
    }
    return plan;
}

void NotificationPolicy::restart(const QDateTime& now)
{
    m_first = false;
    m_watermark = now.toSecsSinceEpoch();
    m_atWatermark.clear();
}

NotifyPlan NotificationPolicy::pass(const QList<Alert>& alerts, const QDateTime& now)
{
    NotifyPlan plan = tick(now);

    if (m_first) {
        // What is in the log at start is history: only move the watermark.
        m_first = false;
        // The watermark moves to the newest second first; then only the notifiable alerts at that
        // second are counted as handled.
        for (const Alert& a : alerts)
            m_watermark = std::max(m_watermark, a.ts.toSecsSinceEpoch());
        m_atWatermark.clear();
        for (const Alert& a : alerts) {
            if (notifiable(a) && a.ts.toSecsSinceEpoch() == m_watermark)
                ++m_atWatermark[contentKey(a)];
        }
        return plan;
    }

    QList<Alert> fresh;
    QHash<QByteArray, int> seenAtMark;
    qint64 newest = m_watermark;
    for (const Alert& a : alerts) {
        if (!notifiable(a))
            continue;
        const qint64 second = a.ts.toSecsSinceEpoch();
        if (second > m_watermark) {
            fresh.append(a);
            newest = std::max(newest, second);
        } else if (second == m_watermark) {
            // Equal lines are separate findings: the ones beyond the count
            // already handled are new.
            const QByteArray key = contentKey(a);
            // Example: two equal alerts were handled at the watermark second. A pass that now sees
            // three counts 1, 2, 3 against 2, so only the third is fresh.
            if (++seenAtMark[key] > m_atWatermark.value(key))
                fresh.append(a);
        }
    }
    if (newest > m_watermark) {
        // A newer second resets the handled counts to the whole list's alerts at that second,
        // fresh ones included.
        m_watermark = newest;
        m_atWatermark.clear();
        for (const Alert& a : alerts) {
            if (notifiable(a) && a.ts.toSecsSinceEpoch() == newest)
                ++m_atWatermark[contentKey(a)];
        }
    } else {
        for (auto it = seenAtMark.cbegin(); it != seenAtMark.cend(); ++it)
            m_atWatermark[it.key()] = std::max(m_atWatermark.value(it.key()), it.value());
    }

    const QDateTime windowStart = now.addMSecs(-m_limits.windowMs);
    // Popups older than the window no longer count toward the limit.
    m_shown.removeIf([&](const QDateTime& t) { return t <= windowStart; });
    for (const Alert& a : fresh) {
        if (m_shown.size() < m_limits.popups) {
            plan.popups.append(a);
            m_shown.append(now);
        } else {
            ++m_held;
            m_heldCritical = m_heldCritical || a.severity == Severity::critical;
            if (!m_due)
                m_due = m_shown.first().addMSecs(m_limits.windowMs);
        }
    }
    return plan;
}

} // namespace tarnwick
