// SPDX-License-Identifier: MIT
#include "ConnListModel.h"

#include "VisibleText.h"

namespace tarnwick {

ConnListModel::ConnListModel(QObject* parent)
    : ListModelBase<Conn>(parent)
{
    // Every way setItems can change the rows (insert, remove or reset) also fires countChanged, so
    // QML's count binding follows the row count.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ConnListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ConnListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ConnListModel::countChanged);
}

QVariant ConnListModel::data(const QModelIndex& index, int role) const
{
    // Indexes from another model, rows out of range and child indexes all get an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conn& c = m_items.at(index.row());
    switch (role) {
    case PidRole: return c.pid;
    case Qt::DisplayRole:
    // The display role shows the image, and text roles pass through visible::line before they are
    // returned.
    case ImageRole: return visible::line(c.image);
    case RemoteAddrRole: return visible::line(c.remoteAddr);
    case RemotePortRole: return c.remotePort;
    case StateRole: return visible::line(c.state);
    case FlagRole: return c.flag;
    case SuspiciousRole: return c.suspicious();
    default: return {};
    }
}

QHash<int, QByteArray> ConnListModel::roleNames() const
{
    return {
        {PidRole, "pid"},
        {ImageRole, "image"},
        {RemoteAddrRole, "remoteAddr"},
        {RemotePortRole, "remotePort"},
        {StateRole, "state"},
        {FlagRole, "flag"},
        {SuspiciousRole, "suspicious"},
    };
}

void ConnListModel::setConns(const QList<Conn>& all, bool suspiciousOnly)
{
    if (!suspiciousOnly) {
        setItems(all);
        return;
    }
    // With the filter on, only suspicious entries are kept, in their file order: of three
    // connections where only the second is suspicious, the list gets that one row.
    QList<Conn> shown;
    for (const Conn& c : all)
        if (c.suspicious())
            shown.append(c);
    setItems(shown);
}

} // namespace tarnwick
