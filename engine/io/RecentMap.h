// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QQueue>

#include <utility>
#include <variant>

namespace tarnwick::engine {

// A map that keeps at most `capacity` entries, forgetting the oldest first,
// so what the engine notes about a busy machine cannot grow without end and
// is never forgotten all at once (a flood of new keys pushes out only as
// many old ones). The engine's one bounded cache: a set is a RecentMap
// without values (RecentSet).
template <typename K, typename V = std::monostate>
class RecentMap {
public:
    explicit RecentMap(qsizetype capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

    bool contains(const K& key) const { return m_entries.contains(key); }
    const V* find(const K& key) const
    {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() ? nullptr : &it->value;
    }
    V* find(const K& key)
    {
        const auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->value;
    }
    V value(const K& key, const V& fallback = V()) const
    {
        const V* v = find(key);
        return v ? *v : fallback;
    }
    // Adds the key, or gives an existing one its new value (it keeps its
    // age).
    void insert(const K& key, V value = V())
    {
        if (V* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        while (m_entries.size() >= m_capacity && !m_order.isEmpty())
            forgetOldest();
        m_entries.insert(key, Entry{std::move(value), ++m_serial});
        m_order.enqueue({key, m_serial});
        if (m_order.size() > 2 * m_capacity)
            compact();
    }
    void remove(const K& key) { m_entries.remove(key); }
    void clear()
    {
        m_entries.clear();
        m_order.clear();
    }
    qsizetype size() const { return m_entries.size(); }
    qsizetype capacity() const { return m_capacity; }

private:
    struct Entry {
        V value;
        quint64 serial = 0;
    };
    void forgetOldest()
    {
        // A key removed (and perhaps added again) since has a newer serial:
        // its old place in the queue no longer counts.
        const auto [key, serial] = m_order.dequeue();
        const auto it = m_entries.constFind(key);
        if (it != m_entries.cend() && it->serial == serial)
            m_entries.remove(key);
    }

    // Drops the places of removed keys, so removals cannot swell the queue.
    void compact()
    {
        QQueue<std::pair<K, quint64>> kept;
        for (const auto& [key, serial] : std::as_const(m_order)) {
            const auto it = m_entries.constFind(key);
            if (it != m_entries.cend() && it->serial == serial)
                kept.enqueue({key, serial});
        }
        m_order = std::move(kept);
    }

    qsizetype m_capacity;
    QHash<K, Entry> m_entries;
    QQueue<std::pair<K, quint64>> m_order;
    quint64 m_serial = 0;
};

template <typename K>
using RecentSet = RecentMap<K>;

} // namespace tarnwick::engine
