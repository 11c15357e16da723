// SPDX-License-Identifier: MIT
#pragma once

#include <QQueue>
#include <QSet>

namespace tarnwick::engine {

// A set that remembers at most `capacity` keys, forgetting the oldest first,
// so what an engine notes about a busy machine cannot grow without end.
template <typename T>
class RecentSet {
public:
    explicit RecentSet(qsizetype capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

    bool contains(const T& key) const { return m_keys.contains(key); }
    void insert(const T& key)
    {
        if (m_keys.contains(key))
            return;
        while (m_order.size() >= m_capacity)
            m_keys.remove(m_order.dequeue());
        m_keys.insert(key);
        m_order.enqueue(key);
    }
    qsizetype size() const { return m_keys.size(); }
    qsizetype capacity() const { return m_capacity; }

private:
    qsizetype m_capacity;
    QSet<T> m_keys;
    QQueue<T> m_order;
};

} // namespace tarnwick::engine
