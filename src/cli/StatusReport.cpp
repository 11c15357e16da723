// SPDX-License-Identifier: MIT
#include "StatusReport.h"

#include "AlertSummary.h"
#include "CommandTable.h"
#include "EngineCommands.h"

#include <algorithm>

namespace tarnwick::cli {

// Each input is read once, so every field of one report describes the same snapshot. now is taken
// after the reads and is the moment against which "today" and "recent" are judged.
StatusInputs StatusInputs::read(const EngineData& data)
{
    StatusInputs in;
    in.engineRunning = engineRunningNow(data);
    in.filesPresent = data.engineFilesPresent();
    in.alerts = data.readAlerts();
    in.stats = data.readStats();
    in.conns = data.readConns();
    in.quarantineCount = data.readQuarantine().size();
    in.now = QDateTime::currentDateTime();
    return in;
}

const QList<StatusField>& statusFields()
{
    // Built on the first call and shared after it. The text output lists the fields in this order.
    static const QList<StatusField> fields{
        {"engine_running", "Engine running", [](const StatusInputs& in) { return Json(in.engineRunning); }},
        {"files_present", "Engine files present", [](const StatusInputs& in) { return Json(in.filesPresent); }},
        {"threats_today", "Threats today", [](const StatusInputs& in) { return Json(threatsToday(in.alerts, in.now)); }},
        {"worst_recent", "Worst in the last 30 minutes",
         [](const StatusInputs& in) {
             // worstRecent returns nothing when no finding falls in the window; the value then
             // becomes null, which the text form shows as "none".
             const auto worst = worstRecent(in.alerts, in.now);
             return worst ? Json(severityName(*worst).toStdString()) : Json(nullptr);
         }},
        {"total_alerts", "Total alerts", [](const StatusInputs& in) { return Json(in.stats.totalAlerts); }},
        {"actions", "Actions taken", [](const StatusInputs& in) { return Json(in.stats.actions); }},
        {"uptime_secs", "Uptime (seconds)", [](const StatusInputs& in) { return Json(in.stats.uptimeSecs); }},
        {"uptime_label", "Uptime", [](const StatusInputs& in) { return Json(in.stats.uptimeLabel().toStdString()); }},
        {"peak_risk", "Risk score", [](const StatusInputs& in) { return Json(in.stats.peakRisk); }},
        {"quarantine_count", "Quarantined", [](const StatusInputs& in) { return Json(in.quarantineCount); }},
        {"connections", "Connections watched", [](const StatusInputs& in) { return Json(in.conns.size()); }},
        {"suspicious_connections", "Suspicious connections",
         [](const StatusInputs& in) {
             // Counts by calling suspicious() on each connection; none watched gives 0.
             return Json(std::count_if(in.conns.begin(), in.conns.end(), [](const Conn& c) { return c.suspicious(); }));
         }},
    };
    return fields;
}

int runStatus(CliContext& ctx, const QStringList& args)
{
    // status takes no options, and any positional argument is a usage error.
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unexpected argument '%1'").arg(parsed->positionals.front()));

    const StatusInputs in = StatusInputs::read(ctx.data);
    // The document is filled before the branch so that the text form reads its values back from it
    // and both forms show the same values.
    Json document = Json::object();
    for (const auto& field : statusFields())
        document[field.key] = field.value(in);
    if (ctx.json) {
        ctx.printJson(document);
        return CliContext::kDone;
    }

    const QString folderLabel = QStringLiteral("Data folder");
    // The label column is as wide as the longest label, "Data folder" included. Here that is
    // "Worst in the last 30 minutes" at 28 characters, so each "label:" is left-justified to 29 by
    // the negative field width, then two spaces follow.
    qsizetype width = folderLabel.size();
    for (const auto& field : statusFields())
        width = std::max(width, qsizetype(qstrlen(field.label)));
    QString text = QStringLiteral("%1  %2\n").arg(folderLabel + QLatin1Char(':'), -int(width) - 1).arg(ctx.data.dataDir());
    for (const auto& field : statusFields()) {
        const Json& v = document[field.key];
        QString shown;
        // Booleans show as yes/no, null as none, strings without quotes, and numbers as their JSON
        // text, for example 42.
        if (v.is_boolean())
            shown = v.get<bool>() ? QStringLiteral("yes") : QStringLiteral("no");
        else if (v.is_null())
            shown = QStringLiteral("none");
        else if (v.is_string())
            shown = QString::fromStdString(v.get<std::string>());
        else
            shown = QString::fromStdString(v.dump());
        text += QStringLiteral("%1  %2\n").arg(QLatin1String(field.label) + QLatin1Char(':'), -int(width) - 1).arg(shown);
    }
    ctx.print(text);
    return CliContext::kDone;
}

} // namespace tarnwick::cli
