// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QList>

namespace tarnwick {

// A list model over plain records with operator==. setItems() turns a new
// list into the smallest simple row changes it can find (rows added at the
// top, rows dropped at the bottom, a changed run in the middle) instead of a
// reset, so views keep their scroll position and delegates.
template<typename T>
class ListModelBase : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }
    const QList<T>& items() const { return m_items; }

protected:
    void setItems(const QList<T>& next)
    {
        const qsizetype oldN = m_items.size();
        const qsizetype newN = next.size();
        if (m_items == next)
            return;
        // New rows at the top and old rows gone from the bottom (a newest-first
        // list over a sliding window of the log).
        if (oldN > 0) {
            for (qsizetype k = 1; k <= newN; ++k) {
                const qsizetype keep = std::min(oldN, newN - k);
                if (keep <= 0)
                    break;
                if (next.at(k) != m_items.at(0))
                    continue;
                bool match = true;
                for (qsizetype i = 0; i < keep && match; ++i)
                    match = next.at(k + i) == m_items.at(i);
                if (!match)
                    continue;
                if (keep < oldN) {
                    beginRemoveRows({}, int(keep), int(oldN - 1));
                    m_items.remove(keep, oldN - keep);
                    endRemoveRows();
                }
                beginInsertRows({}, 0, int(k - 1));
                m_items = next;
                endInsertRows();
                return;
            }
        }
        // Common head and tail kept; the run between them replaced.
        qsizetype head = 0;
        while (head < oldN && head < newN && m_items.at(head) == next.at(head))
            ++head;
        qsizetype tail = 0;
        while (tail < oldN - head && tail < newN - head
               && m_items.at(oldN - 1 - tail) == next.at(newN - 1 - tail))
            ++tail;
        const qsizetype oldMid = oldN - head - tail;
        const qsizetype newMid = newN - head - tail;
        const qsizetype same = std::min(oldMid, newMid);
        for (qsizetype i = 0; i < same; ++i)
            m_items[head + i] = next.at(head + i);
        if (same > 0)
            Q_EMIT dataChanged(index(int(head)), index(int(head + same - 1)));
        if (oldMid > same) {
            beginRemoveRows({}, int(head + same), int(head + oldMid - 1));
            m_items.remove(head + same, oldMid - same);
            endRemoveRows();
        } else if (newMid > same) {
            beginInsertRows({}, int(head + same), int(head + newMid - 1));
            for (qsizetype i = same; i < newMid; ++i)
                m_items.insert(head + i, next.at(head + i));
            endInsertRows();
        }
    }

    QList<T> m_items;
};

} // namespace tarnwick
