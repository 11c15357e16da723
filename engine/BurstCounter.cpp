// SPDX-License-Identifier: MIT
#include "BurstCounter.h"

#include <QSet>

#include <algorithm>

namespace tarnwick::engine {

BurstCounter::BurstCounter(qint64 count, qint64 windowSecs)
{
    setRule(count, windowSecs);
}

void BurstCounter::setRule(qint64 count, qint64 windowSecs)
{
    // Counts under 2 and windows under 1 s are raised, so a single write can never fire;
    // setRule(0, 7200) gives 2 distinct paths within 3,600,000 ms.
    m_count = int(std::clamp<qint64>(count, 2, 1000000));
    m_windowMs = std::clamp<qint64>(windowSecs, 1, 3600) * 1000;
}

void BurstCounter::prune(Writer& w, qint64 nowMs) const
{
    // An event exactly one window old already goes: at 10000 ms with a 5000 ms window, one stamped
    // 5000 is dropped.
    while (!w.events.isEmpty() && w.events.front().first <= nowMs - m_windowMs)
        w.events.removeFirst();
}

bool BurstCounter::add(const QString& writer, const QString& path, qint64 nowMs)
{
    // Forget writers that have gone quiet, so memory follows activity.
    if (m_writers.size() > 256) {
        // The sweep runs only while more than 256 writers are known, and drops those quiet for a
        // whole window.
        for (auto it = m_writers.begin(); it != m_writers.end();) {
            if (it->lastMs <= nowMs - m_windowMs)
                it = m_writers.erase(it);
            else
                ++it;
        }
    }
    Writer& w = m_writers[writer];
    // A writer that fired stays silent until a full window passes between two of its writes; then
    // its history starts over.
    if (w.fired && w.lastMs <= nowMs - m_windowMs) {
        w.fired = false;
        w.events.clear();
    }
    w.lastMs = nowMs;
    prune(w, nowMs);
    w.events.append({nowMs, path});
    if (w.fired)
        return false;
    // Repeated writes to one path count once; it fires when the window holds `m_count` distinct
    // paths.
    QSet<QString> distinct;
    for (const auto& e : std::as_const(w.events))
        distinct.insert(e.second);
    if (distinct.size() < m_count)
        return false;
    w.fired = true;
    return true;
}

// Distinct paths in first-seen order; events are pruned only by add, so older ones may still be
// listed.
QStringList BurstCounter::files(const QString& writer) const
{
    QStringList out;
    const auto it = m_writers.constFind(writer);
    if (it == m_writers.constEnd())
        return out;
    for (const auto& e : it->events) {
        if (!out.contains(e.second))
            out << e.second;
    }
    return out;
}

} // namespace tarnwick::engine
