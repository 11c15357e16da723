// SPDX-License-Identifier: MIT
#include "rules/BurstCounter.h"

#include <QSet>

#include <algorithm>

namespace tarnwick::engine {

BurstCounter::BurstCounter(qint64 count, qint64 windowSecs)
{
    setRule(count, windowSecs);
}

void BurstCounter::setRule(qint64 count, qint64 windowSecs)
{
    // The clamp brings a count of 1 up to 2 and a window of 0 s up to 1 s (1000 ms).
    m_count = int(std::clamp<qint64>(count, 2, 1000000));
    m_windowMs = std::clamp<qint64>(windowSecs, 1, 3600) * 1000;
}

void BurstCounter::prune(Writer& w, qint64 nowMs) const
{
    // Events are appended in time order, so pruning from the front is enough. The window is
    // half-open: with a 10000 ms window at now 25000, an event at 15000 goes and one at 15001
    // stays.
    while (!w.events.isEmpty() && w.events.front().ms <= nowMs - m_windowMs)
        w.events.removeFirst();
}

bool BurstCounter::add(const QString& writer, const QString& path, qint64 nowMs, const QString& member, int minMembers)
{
    // Forget writers that have gone quiet, so memory follows activity.
    if (m_writers.size() > 256) {
        // This sweep runs only once there are more than 256 writers, and it drops those whose last
        // write is a whole window old.
        for (auto it = m_writers.begin(); it != m_writers.end();) {
            if (it->lastMs <= nowMs - m_windowMs)
                it = m_writers.erase(it);
            else
                ++it;
        }
    }
    Writer& w = m_writers[writer];
    // A writer that keeps writing keeps lastMs fresh, so it stays fired and cannot report a second
    // burst.
    if (w.fired && w.lastMs <= nowMs - m_windowMs) {
        w.fired = false;
        w.events.clear();
    }
    w.lastMs = nowMs;
    prune(w, nowMs);
    // The event is recorded even after firing, so files() and members() still describe the current
    // window.
    w.events.append({nowMs, path, member});
    if (w.fired)
        return false;
    // Rewriting the same path adds no new file. With the default empty member, every event shares
    // one member, which meets minMembers 1.
    QSet<QString> distinct;
    QSet<QString> who;
    for (const Event& e : std::as_const(w.events)) {
        distinct.insert(e.path);
        who.insert(e.member);
    }
    if (distinct.size() < m_count || who.size() < minMembers)
        return false;
    w.fired = true;
    return true;
}

// Duplicates are removed and the first occurrence of each path keeps its place. The result
// reflects the window as pruned at the last add().
QStringList BurstCounter::files(const QString& writer) const
{
    QStringList out;
    const auto it = m_writers.constFind(writer);
    if (it == m_writers.constEnd())
        return out;
    for (const Event& e : it->events) {
        if (!out.contains(e.path))
            out << e.path;
    }
    return out;
}

int BurstCounter::members(const QString& writer) const
{
    QSet<QString> who;
    const auto it = m_writers.constFind(writer);
    if (it != m_writers.constEnd()) {
        for (const Event& e : it->events)
            who.insert(e.member);
    }
    return int(who.size());
}

} // namespace tarnwick::engine
