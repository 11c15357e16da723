// SPDX-License-Identifier: MIT
#include "AlertListModel.h"

#include "DetailFields.h"
#include "ViewFormat.h"
#include "VisibleText.h"
#include "ViewLogic.h"

#include <algorithm>

namespace tarnwick {

// The count property follows every insertion, removal and reset, so QML bindings on count update
// without the base class knowing about it.
AlertListModel::AlertListModel(QObject* parent)
    : ListModelBase<Alert>(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &AlertListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &AlertListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &AlertListModel::countChanged);
}

QVariant AlertListModel::data(const QModelIndex& index, int role) const
{
    // Only valid top-level indexes are served; anything else yields an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return roleOf(m_items.at(index.row()), role);
}

QVariant AlertListModel::roleOf(const Alert& a, int role)
{
    switch (role) {
    // DisplayRole falls through to the title, so views that ask for plain display text show the
    // title line.
    case Qt::DisplayRole:
    // Program text is shown as text: one row per finding, whatever it holds.
    case TitleRole: return visible::line(a.title);
    case DetailRole: return visible::lines(a.detail);
    // section 0 is the text before the first line feed. A detail with no line feed is returned
    // whole, and an empty detail gives an empty line.
    case DetailFirstLineRole: return visible::line(a.detail.section(QLatin1Char('\n'), 0, 0));
    case SeverityRole: return int(a.severity);
    case SeverityLabelRole: return view::severityLabel(a.severity);
    case SourceRole: return int(a.source);
    case SourceKeyRole: return sourceLabel(a.source);
    case TsRole: return a.ts;
    case HhmmRole: return view::hhmm(a.ts);
    // -1 stands for no pid, and hasPid tells this apart from a real value.
    case PidRole: return a.pid ? *a.pid : qint64(-1);
    case HasPidRole: return a.pid.has_value();
    case DetailCardsRole: return ViewLogic::cardList(DetailFields::build(a));
    case UnknownSeverityRole: return visible::line(a.unknownSeverity);
    case UnknownSourceRole: return visible::line(a.unknownSource);
    default: return {};
    }
}

QHash<int, QByteArray> AlertListModel::roleNames() const
{
    return roles();
}

QHash<int, QByteArray> AlertListModel::roles()
{
    // One table serves both roleNames and rolesOf, so QML and the detail dialog see the same
    // names. DisplayRole is not in it, so rolesOf leaves it out.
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
        {DetailCardsRole, "detailCards"},
        {UnknownSeverityRole, "unknownSeverity"},
        {UnknownSourceRole, "unknownSource"},
    };
}

void AlertListModel::setAlerts(const QList<Alert>& logOrder, std::optional<Source> filter)
{
    QList<Alert> shown;
    shown.reserve(logOrder.size());
    // Walking the log backwards gives newest first. With log A (network), B (DNS), C (network) and
    // a network filter, the rows are C then A. No filter keeps every alert.
    for (auto it = logOrder.crbegin(); it != logOrder.crend(); ++it)
        if (!filter || it->source == *filter)
            shown.append(*it);
    setItems(shown);
}

QVariantMap AlertListModel::get(int row) const
{
    // Rows outside the model give an empty map, which the dialog can test for.
    if (row < 0 || row >= rowCount())
        return {};
    return rolesOf(m_items.at(row));
}

QVariantMap AlertListModel::rolesOf(const Alert& alert)
{
    QVariantMap map;
    const QHash<int, QByteArray> names = roles();
    // Each entry maps a role's text name to roleOf's value for that role, e.g. "hhmm" to "09:05".
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), roleOf(alert, it.key()));
    return map;
}

} // namespace tarnwick
