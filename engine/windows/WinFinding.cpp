// SPDX-License-Identifier: MIT
#include "WinFinding.h"

#include "EngineRecords.h"

namespace tarnwick::win {

// Lines are added in a fixed order, and each appears only when its field is set. Only the presence
// of the pid is tested, so a pid of 0 still prints. The MITRE line is added as it is, without
// passing through detailValue.
QString WinFinding::detail() const
{
    QStringList lines;
    if (!summary.isEmpty())
        lines << detailValue(summary);
    if (!process.isEmpty())
        lines << QStringLiteral("Process: ") + detailValue(process, 256);
    if (!path.isEmpty())
        lines << QStringLiteral("Path: ") + detailValue(path);
    if (pid)
        lines << QStringLiteral("PID: ") + QString::number(*pid);
    if (!cmdline.isEmpty())
        lines << QStringLiteral("Cmdline: ") + detailValue(cmdline);
    for (const QString& e : extra)
        lines << detailValue(e);
    for (const QString& a : actions)
        lines << QStringLiteral("Action: ") + detailValue(a);
    if (!mitre.isEmpty())
        lines << mitre;
    return lines.join(QLatin1Char('\n'));
}

// Only source, severity, title, the joined detail text and pid reach the alert. Rule, startTime
// and networkThreat stay on the finding.
Alert WinFinding::toAlert(const QDateTime& now) const
{
    Alert a;
    a.ts = now;
    a.source = source;
    a.severity = severity;
    a.title = detailValue(title, 200);
    a.detail = detail();
    a.pid = pid;
    return a;
}

} // namespace tarnwick::win
