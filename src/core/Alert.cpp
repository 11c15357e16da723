// SPDX-License-Identifier: MIT
#include "Alert.h"

#include "JsonRead.h"
#include "PlatformFiles.h"
#include "LogTail.h"

#include <QFile>
#include <QFileInfo>

#include <array>

namespace tarnwick {

namespace {

// How many of the log's last lines a read looks at, blank lines included.
constexpr size_t kTailLines = 500;
// A longer line is not decoded; it still takes its place in the tail.
constexpr qsizetype kMaxLineBytes = 1024 * 1024;

struct SourceRow {
    Source source;
    const char* name;   // tarnwickctl's name
    const char* label;  // the engine's label in the log
    const char* code;   // the short code
};

constexpr std::array<SourceRow, 6> kSources{{
    {Source::network, "network", "Network", "NET"},
    {Source::process, "process", "Process", "PROC"},
    {Source::persistence, "persistence", "Persistence", "PERSIST"},
    {Source::files, "files", "Files", "FILE"},
    {Source::dns, "dns", "DNS", "DNS"},
    {Source::system, "system", "System", "SYS"},
}};

constexpr std::array<const char*, 5> kSeverityNames{"info", "low", "medium", "high", "critical"};

// The log carries full labels; the labels map to short codes first, so a
// code written in the log ("NET") is not a label and lands on "SYS".
QString sourceLabelToCode(const QString& label)
{
    const QString lower = label.toLower();
    for (const auto& row : kSources) {
        if (row.source != Source::system && lower == QLatin1String(row.name))
            return QLatin1String(row.code);
    }
    return QStringLiteral("SYS");
}

bool isBlank(std::string_view line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    }
    return true;
}

} // namespace

Severity severityFrom(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("critical"))
        return Severity::critical;
    if (lower == QLatin1String("high"))
        return Severity::high;
    if (lower == QLatin1String("medium"))
        return Severity::medium;
    if (lower == QLatin1String("low"))
        return Severity::low;
    return Severity::info;
}

Source sourceFrom(const QString& code)
{
    const QString upper = code.toUpper();
    for (const auto& row : kSources) {
        if (upper == QLatin1String(row.code))
            return row.source;
    }
    return Source::system;
}

QString severityName(Severity s)
{
    return QLatin1String(kSeverityNames[static_cast<size_t>(s)]);
}

QString sourceName(Source s)
{
    return QLatin1String(kSources[static_cast<size_t>(s)].name);
}

QString sourceLabel(Source s)
{
    return QLatin1String(kSources[static_cast<size_t>(s)].label);
}

std::optional<Severity> severityFromName(const QString& name)
{
    for (size_t i = 0; i < kSeverityNames.size(); ++i) {
        if (name.compare(QLatin1String(kSeverityNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<Severity>(i);
    }
    return std::nullopt;
}

std::optional<Source> sourceFromName(const QString& name)
{
    for (const auto& row : kSources) {
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.source;
    }
    return std::nullopt;
}

namespace {

// A text beside the design's keys: a string, or missing or null (empty).
// Anything else makes the record unusable (nullopt).
std::optional<QString> recordText(const jsonread::Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return QString();
    if (!it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QStringList> recordTexts(const jsonread::Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return QStringList();
    if (!it->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto& e : *it) {
        if (!e.is_string())
            return std::nullopt;
        out << QString::fromStdString(e.get_ref<const std::string&>());
    }
    return out;
}

// The finding's record when the line carries one ("rule" is a text); a
// record key of the wrong type drops the record, never the line, so the
// detail text still serves.
std::optional<FindingRecord> recordOf(const jsonread::Json& o)
{
    using namespace jsonread;
    const auto rule = o.find("rule");
    if (rule == o.end() || !rule->is_string())
        return std::nullopt;
    FindingRecord r;
    r.rule = QString::fromStdString(rule->get_ref<const std::string&>());
    const auto summary = recordText(o, "summary");
    const auto technique = recordText(o, "technique");
    const auto techniqueName = recordText(o, "technique_name");
    const auto path = recordText(o, "path");
    const auto peer = recordText(o, "peer");
    const auto notes = recordTexts(o, "notes");
    const auto actions = recordTexts(o, "actions");
    if (!summary || !technique || !techniqueName || !path || !peer || !notes || !actions)
        return std::nullopt;
    r.summary = *summary;
    r.technique = *technique;
    r.techniqueName = *techniqueName;
    r.path = *path;
    r.peer = *peer;
    r.notes = *notes;
    r.actions = *actions;
    if (const auto cvss = o.find("cvss"); cvss != o.end() && !cvss->is_null()) {
        if (!cvss->is_number())
            return std::nullopt;
        r.cvss = cvss->get<double>();
    }
    if (const auto proc = o.find("process"); proc != o.end() && !proc->is_null()) {
        if (!proc->is_object())
            return std::nullopt;
        FindingProcess p;
        const Number pid = number(*proc, "pid");
        const Number start = number(*proc, "start_time");
        const Number uid = number(*proc, "uid");
        const auto name = recordText(*proc, "name");
        const auto exe = recordText(*proc, "exe");
        const auto argv = recordTexts(*proc, "argv");
        if (!pid.valid || !start.valid || !uid.valid || !name || !exe || !argv || start.or_(0) < 0)
            return std::nullopt;
        p.pid = pid.value;
        p.startTime = quint64(start.or_(0));
        p.uid = uid.value;
        p.name = *name;
        p.exe = *exe;
        p.argv = *argv;
        r.process = std::move(p);
    }
    return r;
}

std::optional<Alert> parseLine(std::string_view utf8Line, const jsonread::LocalTimes* times)
{
    using namespace jsonread;
    if (isBlank(utf8Line))
        return std::nullopt;
    // The parser rejects ill-formed UTF-8, so one bad line drops alone.
    const auto object = parseObject(utf8Line);
    if (!object)
        return std::nullopt;

    const Number ts = number(*object, "ts_unix");
    const Number pid = number(*object, "pid");
    if (!ts.valid || !pid.valid)
        return std::nullopt;
    const auto when = times ? times->fromUnix(ts.or_(0)) : localTimeFromUnix(ts.or_(0));
    if (!when)
        return std::nullopt;

    Alert a;
    a.ts = *when;
    const QString sourceText = text(*object, "source", QStringLiteral("System"));
    const QString severityText = text(*object, "severity", QStringLiteral("Info"));
    a.source = sourceFrom(sourceLabelToCode(sourceText));
    a.severity = severityFrom(severityText);
    if (a.source == Source::system && sourceText.compare(QLatin1String("System"), Qt::CaseInsensitive) != 0)
        a.unknownSource = sourceText;
    if (a.severity == Severity::info && severityText.compare(QLatin1String("Info"), Qt::CaseInsensitive) != 0)
        a.unknownSeverity = severityText;
    a.title = text(*object, "title");
    a.detail = text(*object, "detail");
    a.pid = pid.value;
    a.record = recordOf(*object);
    return a;
}

} // namespace

std::optional<Alert> Alert::tryParse(std::string_view utf8Line)
{
    return parseLine(utf8Line, nullptr);
}

std::optional<Alert> Alert::tryParse(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    return tryParse(jsonread::view(utf8));
}

namespace {

QList<Alert> alertsOf(const LogTail& tail)
{
    QList<Alert> out;
    if (tail.lines.empty())
        return out;
    const jsonread::LocalTimes times;
    out.reserve(static_cast<qsizetype>(tail.lines.size()));
    for (size_t i = 0; i < tail.lines.size(); ++i) {
        if (tail.lines[i].second > kMaxLineBytes)
            continue;
        if (auto alert = parseLine(tail.line(i), &times))
            out.append(std::move(*alert));
    }
    return out;
}

} // namespace

QList<Alert> readAlerts(const QString& path)
{
    return alertsOf(LogTail::read(path, kTailLines));
}

QList<Alert> readAlerts(QFile& file, qint64 end)
{
    return alertsOf(LogTail::read(file, end, kTailLines));
}

bool clearLogs(const QString& path)
{
    if (!QFileInfo::exists(path))
        return true;
    // A log removed meanwhile is not recreated; a link or a second hard
    // link put at its name is never followed into someone else's file.
    if (platformfiles::truncateRegularFile(path))
        return true;
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

} // namespace tarnwick
