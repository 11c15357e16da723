// SPDX-License-Identifier: MIT
#pragma once

#include "SequenceDiff.h"

#include <QAbstractListModel>
#include <QList>

namespace tarnwick {

// A list model over plain records with operator==. setItems() turns a new
// list into the rows removed and inserted by the shortest edit script
// between the two, so views keep their scroll position and the delegates of
// the rows that stay. A change too large for that resets the model.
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
    // Beyond this many single edits a reset is announced instead.
    static constexpr qsizetype kMaxEdits = 400;

    void setItems(const QList<T>& next)
    {
        if (m_items == next)
            return;
        const auto runs = shortestEdit(m_items, next, kMaxEdits);
        if (!runs) {
            beginResetModel();
            m_items = next;
            endResetModel();
            return;
        }
        // Rows before `row` already equal the new list; rows from it on are
        // still the old list's. Every step keeps the model consistent.
        int row = 0;
        for (const EditRun& run : *runs) {
            const int count = static_cast<int>(run.count);
            switch (run.kind) {
            case EditRun::Kind::keep:
                row += count;
                break;
            case EditRun::Kind::remove:
                beginRemoveRows({}, row, row + count - 1);
                m_items.remove(row, count);
                endRemoveRows();
                break;
            case EditRun::Kind::insert:
                beginInsertRows({}, row, row + count - 1);
                m_items.insert(row, count, T{});
                for (int i = 0; i < count; ++i)
                    m_items[row + i] = next.at(run.from + i);
                endInsertRows();
                row += count;
                break;
            }
        }
        Q_ASSERT(m_items == next);
    }

    QList<T> m_items;
};

} // namespace tarnwick
