// SPDX-License-Identifier: MIT
#include "rules/Finding.h"
#include "io/ByteNames.h"

#include "EngineRecords.h"

namespace tarnwick::engine {

QString Finding::detail() const
{
    QStringList lines;
    if (!summary.isEmpty())
        lines << detailValue(summary);
    if (!process.isEmpty())
        lines << QStringLiteral("Process: ") + detailValue(process, 256);
    if (!path.isEmpty())
        lines << QStringLiteral("Path: ") + detailValue(path, 1024);
    if (pid)
        lines << QStringLiteral("PID: ") + QString::number(*pid);
    if (!cmdline.isEmpty())
        lines << QStringLiteral("Cmdline: ") + detailValue(cmdline, 1024);
    for (const QString& e : extra)
        lines << detailValue(e);
    for (const QString& a : actions)
        lines << QStringLiteral("Action: ") + detailValue(a);
    if (!mitre.isEmpty())
        lines << mitre;
    return lines.join(QLatin1Char('\n'));
}

Alert Finding::toAlert(const QDateTime& now) const
{
    Alert a;
    a.ts = now;
    a.source = source;
    a.severity = severity;
    // A name that is not valid UTF-8 shows its odd bytes as \xNN.
    a.title = bytenames::shown(detailValue(title, 200));
    a.detail = bytenames::shown(detail());
    a.pid = pid;
    return a;
}

Finding Finding::system(Severity severity, const QString& title, const QString& summary)
{
    Finding f;
    f.source = Source::system;
    f.severity = severity;
    f.title = title;
    f.summary = summary;
    f.rule = QStringLiteral("system");
    return f;
}

} // namespace tarnwick::engine
