// SPDX-License-Identifier: MIT
#pragma once

#include "ListModelBase.h"
#include "QuarantineItem.h"

#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// Quarantined files, newest first as the folder reader gives them.
class QuarantineListModel : public ListModelBase<QuarantineItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by DashboardState")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        OriginalPathRole,
        ReasonRole,
        TsRole,
        SizeRole,
        FileNameRole,
    };
    Q_ENUM(Role)

    explicit QuarantineListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    void setQuarantine(const QList<QuarantineItem>& items);
    // The item with this id, if listed.
    std::optional<QuarantineItem> byId(const QString& id) const;

Q_SIGNALS:
    void countChanged();
};

} // namespace tarnwick
