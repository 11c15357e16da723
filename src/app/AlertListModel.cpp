// SPDX-License-Identifier: MIT
#include "AlertListModel.h"

#include "L.h"

#include <algorithm>

namespace tarnwick {

AlertListModel::AlertListModel(QObject* parent)
    : ListModelBase<Alert>(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &AlertListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &AlertListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &AlertListModel::countChanged);
}

QString AlertListModel::hhmm(const QDateTime& ts)
{
    return ts.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QVariant AlertListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Alert& a = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return a.title;
    case DetailRole: return a.detail;
    case DetailFirstLineRole: return a.detail.section(QLatin1Char('\n'), 0, 0);
    case SeverityRole: return int(a.severity);
    case SeverityLabelRole: return L::severityLabel(int(a.severity));
    case SourceRole: return int(a.source);
    case SourceKeyRole: return sourceLabel(a.source);
    case TsRole: return a.ts;
    case HhmmRole: return hhmm(a.ts);
    case PidRole: return a.pid ? *a.pid : qint64(-1);
    case HasPidRole: return a.pid.has_value();
    default: return {};
    }
}

QHash<int, QByteArray> AlertListModel::roleNames() const
{
    return {
        {TitleRole, "title"},
        {DetailRole, "detail"},
        {DetailFirstLineRole, "detailFirstLine"},
        {SeverityRole, "severity"},
        {SeverityLabelRole, "severityLabel"},
        {SourceRole, "source"},
        {SourceKeyRole, "sourceKey"},
        {TsRole, "ts"},
        {HhmmRole, "hhmm"},
        {PidRole, "pid"},
        {HasPidRole, "hasPid"},
    };
}

void AlertListModel::setAlerts(const QList<Alert>& logOrder, std::optional<Source> filter)
{
    QList<Alert> shown;
    shown.reserve(logOrder.size());
    for (auto it = logOrder.crbegin(); it != logOrder.crend(); ++it)
        if (!filter || it->source == *filter)
            shown.append(*it);
    setItems(shown);
}

QVariantMap AlertListModel::get(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= rowCount())
        return map;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    return map;
}

} // namespace tarnwick
