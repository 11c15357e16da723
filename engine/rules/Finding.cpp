// SPDX-License-Identifier: MIT
#include "rules/Finding.h"
#include "io/ByteNames.h"

#include "DetailFields.h"
#include "EngineRecords.h"

namespace tarnwick::engine {

namespace {

// A line that the detail readers would take for something the engine did
// not say (an action, a technique, a field), when its start is not the
// engine's own. Such a line is prefixed, so that it reads as plain text.
QString plainLine(const QString& text)
{
    const QList<DetailCard> cards = DetailFields::build(text);
    const bool plain = cards.isEmpty() || (cards.size() == 1 && cards.front().kind == DetailCard::Kind::paragraph);
    return plain ? text : QStringLiteral("Seen: ") + text;
}

// A command line as the log keeps it: each argument and the whole cut, so
// one hostile command line cannot swell every line of the log.
QStringList boundedArgv(const QStringList& argv)
{
    constexpr qsizetype kMaxArgs = 64;
    constexpr qsizetype kMaxArgChars = 1024;
    constexpr qsizetype kMaxTotalChars = 4096;
    QStringList out;
    qsizetype total = 0;
    for (const QString& a : argv) {
        if (out.size() == kMaxArgs || total >= kMaxTotalChars) {
            out << QString(QChar(0x2026));
            break;
        }
        const QString kept = a.size() > kMaxArgChars ? a.left(kMaxArgChars) + QChar(0x2026) : a;
        total += kept.size();
        out << kept;
    }
    return out;
}

} // namespace

QString Finding::mitre() const
{
    return technique ? mitreLine(technique->id, technique->name, technique->cvss) : QString();
}

QString Finding::detail() const
{
    QStringList lines;
    if (!summary.isEmpty())
        lines << plainLine(detailValue(summary));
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
    if (technique)
        lines << mitre();
    return lines.join(QLatin1Char('\n'));
}

FindingRecord Finding::record() const
{
    FindingRecord r;
    r.rule = rule;
    r.summary = detailValue(summary);
    if (technique) {
        r.technique = technique->id;
        r.techniqueName = technique->name;
        r.cvss = technique->cvss;
    }
    if (!process.isEmpty() || !exe.isEmpty() || pid || startTime) {
        FindingProcess p;
        p.pid = pid;
        p.startTime = startTime;
        p.name = process;
        p.exe = exe;
        p.argv = boundedArgv(argv.isEmpty() && !cmdline.isEmpty() ? QStringList{cmdline} : argv);
        p.uid = uid;
        r.process = std::move(p);
    }
    r.path = path;
    r.peer = peer;
    for (const QString& e : extra)
        r.notes << detailValue(e);
    r.actions = actions;
    return r;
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
    a.record = record();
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
