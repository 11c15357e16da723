// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "ListModelBase.h"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

// The live feed: the alerts newest first (reverse log order, no sorting by
// time), narrowed to one source when a filter is set.
class AlertListModel : public ListModelBase<Alert> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by DashboardState")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        DetailRole,          // the whole detail text
        DetailFirstLineRole, // text before the first line feed
        SeverityRole,        // Severity as int
        SeverityLabelRole,   // "CRITICAL" …
        SourceRole,          // Source as int
        SourceKeyRole,       // text key of the source name ("Network", "DNS")
        TsRole,              // QDateTime, local
        HhmmRole,            // "09:05"
        PidRole,             // number, or -1 when the line had none
        HasPidRole,
        DetailCardsRole,     // the detail dialog's cards (ViewLogic::detailCards form)
        UnknownSeverityRole, // the line's severity word when it names none known ("" otherwise)
        UnknownSourceRole,   // the same for the source
    };
    Q_ENUM(Role)

    explicit AlertListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    static QVariant roleOf(const Alert& alert, int role);
    QHash<int, QByteArray> roleNames() const override;
    static QHash<int, QByteArray> roles();
    int count() const { return rowCount(); }

    // Replaces the content from `alerts` in log order (oldest first).
    void setAlerts(const QList<Alert>& logOrder, std::optional<Source> filter);
    // Every role of one row, for the detail dialog.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The same for any alert, by role name.
    static QVariantMap rolesOf(const Alert& alert);

Q_SIGNALS:
    void countChanged();
};

} // namespace tarnwick
