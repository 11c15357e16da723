// SPDX-License-Identifier: MIT
#pragma once

#include "Conn.h"
#include "ListModelBase.h"

#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// Watched connections in file order; only the suspicious ones while the
// suspicious-only filter is on.
class ConnListModel : public ListModelBase<Conn> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by DashboardState")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        PidRole = Qt::UserRole + 1,
        ImageRole,
        RemoteAddrRole,
        RemotePortRole,
        StateRole,
        FlagRole,
        SuspiciousRole,
    };
    Q_ENUM(Role)

    explicit ConnListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    void setConns(const QList<Conn>& all, bool suspiciousOnly);

Q_SIGNALS:
    void countChanged();
};

} // namespace tarnwick
