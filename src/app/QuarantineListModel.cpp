// SPDX-License-Identifier: MIT
#include "QuarantineListModel.h"

#include "VisibleText.h"

namespace tarnwick {

QuarantineListModel::QuarantineListModel(QObject* parent)
    : ListModelBase<QuarantineItem>(parent)
{
    // count reads rowCount(), so it must notify on every way setItems() changes rows: inserts,
    // removals and resets.
    connect(this, &QAbstractItemModel::rowsInserted, this, &QuarantineListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &QuarantineListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &QuarantineListModel::countChanged);
}

QVariant QuarantineListModel::data(const QModelIndex& index, int role) const
{
    // Invalid, out-of-range and child indexes get an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QuarantineItem& q = m_items.at(index.row());
    switch (role) {
    case ItemIdRole: return q.id;
    // Free-text roles go through visible::line. The id, timestamp and size are returned unchanged.
    case OriginalPathRole: return visible::line(q.originalPath);
    case ReasonRole: return visible::line(q.reason);
    case TsRole: return q.ts;
    case SizeRole: return q.size;
    // DisplayRole falls through, so a plain view shows the file name.
    case Qt::DisplayRole:
    case FileNameRole: return visible::line(q.fileName());
    default: return {};
    }
}

QHash<int, QByteArray> QuarantineListModel::roleNames() const
{
    return {
        {ItemIdRole, "itemId"},
        {OriginalPathRole, "originalPath"},
        {ReasonRole, "reason"},
        {TsRole, "ts"},
        {SizeRole, "size"},
        {FileNameRole, "fileName"},
    };
}

void QuarantineListModel::setQuarantine(const QList<QuarantineItem>& items)
{
    setItems(items);
}

std::optional<QuarantineItem> QuarantineListModel::byId(const QString& id) const
{
    // Linear scan; if ids repeat, the first listed item wins.
    for (const QuarantineItem& q : m_items)
        if (q.id == id)
            return q;
    return std::nullopt;
}

} // namespace tarnwick
