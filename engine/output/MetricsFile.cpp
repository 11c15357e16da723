// SPDX-License-Identifier: MIT
#include "output/MetricsFile.h"

#include "io/SafeFiles.h"
#include "rules/Finding.h"

#include <QFileInfo>

namespace tarnwick::engine {

namespace {

// These lists set the output order of the findings series. m_findings is indexed by each enum's
// value, so every value here must stay within the header's 6 by 5 array.
constexpr std::array<Source, 6> kSources{Source::network, Source::process, Source::persistence,
                                         Source::files,   Source::dns,     Source::system};
constexpr std::array<Severity, 5> kSeverities{Severity::info, Severity::low, Severity::medium, Severity::high,
                                              Severity::critical};
// The constructor seeds each of these action kinds at 0, and text walks the same list. A kind that
// actionKind returns but that is absent here is counted but never written.
const QStringList kActionKinds{QStringLiteral("suspend"), QStringLiteral("kill"), QStringLiteral("quarantine")};
// These flags always get a connections sample, at 0 when the gauges lack them.
const QStringList kKnownFlags{QStringLiteral("ok"), QStringLiteral("shell"), QStringLiteral("tunnel"),
                              QStringLiteral("callback")};

// A label value: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& v)
{
    // Works on UTF-8 bytes. The bytes of multi-byte characters never equal the three escaped ones,
    // so they pass through unchanged. a"b becomes a\"b.
    QByteArray out;
    for (char c : v.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void family(QByteArray& out, const char* name, const char* type, const char* help)
{
    // Writes the HELP and TYPE lines for a name once, ahead of all its samples.
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

void sample(QByteArray& out, const char* name, const QList<QPair<const char*, QString>>& labels, qint64 value)
{
    // Name x with the label action=kill and value 3 gives `x{action="kill"} 3`. With no labels it
    // gives `x 3`.
    out += name;
    if (!labels.isEmpty()) {
        out += '{';
        for (qsizetype i = 0; i < labels.size(); ++i) {
            if (i > 0)
                out += ',';
            out += QByteArray(labels[i].first) + "=\"" + labelValue(labels[i].second) + '"';
        }
        out += '}';
    }
    out += ' ' + QByteArray::number(value) + '\n';
}

} // namespace

MetricsFile::MetricsFile(QString path) : m_path(std::move(path))
{
    // m_findings starts zeroed from its initializer, so only the action map needs seeding.
    for (const QString& kind : kActionKinds)
        m_actions.insert(kind, 0);
}

// Matches by prefix only. "Killed 4242" gives "kill". Text without one of these openings,
// including empty text, counts nothing.
std::optional<QString> MetricsFile::actionKind(const QString& text)
{
    // The texts of the responder and the sentinels that act themselves; the
    // words that follow come from the watched process and decide nothing.
    if (text.startsWith(QLatin1String("Suspended ")))
        return QStringLiteral("suspend");
    if (text.startsWith(QLatin1String("Killed ")))
        return QStringLiteral("kill");
    if (text.startsWith(QLatin1String("Quarantined ")) || text.startsWith(QLatin1String("Moved "))
        || text.startsWith(QLatin1String("Copied ")) || text.startsWith(QLatin1String("Removed the entry ")))
        return QStringLiteral("quarantine");
    return std::nullopt;
}

void MetricsFile::count(const Finding& f)
{
    ++m_findings[size_t(f.source)][size_t(f.severity)];
    // Each matching action text counts once, so a finding with two "Killed " actions adds 2 to
    // kill.
    for (const QString& a : f.actions) {
        if (const auto kind = actionKind(a))
            ++m_actions[*kind];
    }
}

QByteArray MetricsFile::text(const EngineGauges& g) const
{
    QByteArray out;
    // Writes all 30 source and severity pairs, zeros included, in the order of kSources, then
    // kSeverities.
    family(out, "tarnwick_findings_total", "counter", "Findings reported since the engine started, by sentinel and severity.");
    for (Source s : kSources) {
        for (Severity v : kSeverities)
            sample(out, "tarnwick_findings_total", {{"source", sourceName(s)}, {"severity", severityName(v)}},
                   m_findings[size_t(s)][size_t(v)]);
    }
    family(out, "tarnwick_actions_total", "counter", "Automatic responses carried out since the engine started.");
    for (const QString& kind : kActionKinds)
        sample(out, "tarnwick_actions_total", {{"action", kind}}, m_actions.value(kind));
    family(out, "tarnwick_risk_score", "gauge", "The engine's risk score now, 0 to 100.");
    sample(out, "tarnwick_risk_score", {}, g.risk);
    family(out, "tarnwick_peak_risk", "gauge", "The highest risk score of the last 15 minutes.");
    sample(out, "tarnwick_peak_risk", {}, g.peakRisk);
    family(out, "tarnwick_quarantined_items", "gauge", "Files in the engine's quarantine.");
    sample(out, "tarnwick_quarantined_items", {}, g.quarantined);
    family(out, "tarnwick_connections", "gauge", "Watched outbound connections, by the engine's verdict.");
    // The known flags start at 0, and flags from the gauges outside kKnownFlags are added as they
    // come. QMap orders the samples by flag name.
    QMap<QString, qint64> conns;
    for (const QString& flag : kKnownFlags)
        conns.insert(flag, 0);
    for (auto it = g.connections.cbegin(); it != g.connections.cend(); ++it)
        conns[it.key()] += it.value();
    for (auto it = conns.cbegin(); it != conns.cend(); ++it)
        sample(out, "tarnwick_connections", {{"flag", it.key()}}, it.value());
    family(out, "tarnwick_engine_start_time_seconds", "gauge", "When the engine started, in seconds since 1970.");
    sample(out, "tarnwick_engine_start_time_seconds", {}, g.startTime);
    family(out, "tarnwick_output_failures_total", "counter",
           "Failures of the engine's outputs (alert log rotation, stats, connections, metrics, syslog, push, quarantine).");
    // Output failures and sentinels are written as given, with no zero seeding, so only the listed
    // names appear.
    for (const auto& [channel, count] : g.outputFailures)
        sample(out, "tarnwick_output_failures_total", {{"output", channel}}, count);
    family(out, "tarnwick_findings_lost_total", "counter", "Findings the alert log could not take (a full disk, a file in the way).");
    sample(out, "tarnwick_findings_lost_total", {}, g.lostFindings);
    family(out, "tarnwick_sentinel_up", "gauge", "1 when the sentinel runs at full strength, 0 when it is degraded.");
    for (const auto& [name, up] : g.sentinels)
        sample(out, "tarnwick_sentinel_up", {{"sentinel", name}}, up ? 1 : 0);
    return out;
}

bool MetricsFile::write(const EngineGauges& gauges) const
{
    // Reached only through links no other user can change, and written
    // relative to the folder's descriptor: a link a user plants on the way
    // (their own folder, swapped for a link to /etc) makes the write fail,
    // never land elsewhere. Readable by the collector's user; not synced, as
    // it is rewritten every few seconds and means nothing after a crash.
    const QString absolute = QFileInfo(m_path).absoluteFilePath();
    // absoluteFilePath resolves a relative m_path against the current working folder before it is
    // split into folder and leaf.
    const auto parts = safefiles::splitPath(absolute);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    // A folder that cannot be opened, or an empty leaf name, returns false before anything is
    // written.
    if (!dir || parts.leaf.isEmpty())
        return false;
    safefiles::NewFile attrs;
    attrs.mode = 0644; // for node_exporter's textfile collector
    attrs.durable = false;
    // The text is rebuilt from the current counters and gauges on every write.
    return safefiles::writeAtomicAt(dir.get(), parts.leaf, text(gauges), attrs);
}

} // namespace tarnwick::engine
