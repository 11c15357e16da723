// SPDX-License-Identifier: MIT
#include "EngineRecords.h"

#include <nlohmann/json.hpp>

#include <cmath>


namespace tarnwick {

namespace {

using OJson = nlohmann::ordered_json;

std::string utf8(const QString& s)
{
    // toStdString yields UTF-8, the encoding every document here is written in.
    return s.toStdString();
}

QByteArray dumpCompact(const OJson& j)
{
    // Replacement of ill-formed input cannot happen (QString yields valid
    // UTF-8), but never let a writer throw.
    const std::string text = j.dump(-1, ' ', false, OJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray dumpPretty(const OJson& j)
{
    // Two-space indentation, for the stats and connections files, which are whole documents rather
    // than lines.
    const std::string text = j.dump(2, ' ', false, OJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

OJson textArray(const QStringList& list)
{
    OJson a = OJson::array();
    for (const QString& s : list)
        a.push_back(utf8(s));
    return a;
}

// The record's keys after the design's ones; empty facts are left out, and
// "rule" is always there: it marks a line that carries a record.
void addRecord(OJson& j, const FindingRecord& r)
{
    // Written even when empty, since its presence is what marks a line as carrying a record.
    j["rule"] = utf8(r.rule);
    if (!r.summary.isEmpty())
        j["summary"] = utf8(r.summary);
    if (!r.technique.isEmpty()) {
        j["technique"] = utf8(r.technique);
        // technique_name is written whenever a technique is, even when the name is empty.
        j["technique_name"] = utf8(r.techniqueName);
    }
    if (r.cvss)
        j["cvss"] = std::round(*r.cvss * 10.0) / 10.0;
    if (r.process) {
        const FindingProcess& p = *r.process;
        OJson o = OJson::object();
        if (p.pid)
            o["pid"] = *p.pid;
        if (p.startTime)
            o["start_time"] = p.startTime;
        if (!p.name.isEmpty())
            o["name"] = utf8(p.name);
        if (!p.exe.isEmpty())
            o["exe"] = utf8(p.exe);
        if (!p.argv.isEmpty())
            o["argv"] = textArray(p.argv);
        if (p.uid)
            o["uid"] = *p.uid;
        // The process object is written whenever the record has one, as {} when all of its facts
        // are empty.
        j["process"] = std::move(o);
    }
    if (!r.path.isEmpty())
        j["path"] = utf8(r.path);
    if (!r.peer.isEmpty())
        j["peer"] = utf8(r.peer);
    if (!r.notes.isEmpty())
        j["notes"] = textArray(r.notes);
    if (!r.actions.isEmpty())
        j["actions"] = textArray(r.actions);
}

} // namespace

QByteArray alertLogLine(const Alert& alert)
{
    OJson j;
    // A timestamp that is not valid is written as 0 rather than left out.
    j["ts_unix"] = alert.ts.isValid() ? alert.ts.toSecsSinceEpoch() : 0;
    j["source"] = utf8(sourceLabel(alert.source));
    j["severity"] = utf8(severityName(alert.severity));
    j["title"] = utf8(alert.title);
    j["detail"] = utf8(alert.detail);
    if (alert.pid)
        j["pid"] = *alert.pid;
    if (alert.record)
        addRecord(j, *alert.record);
    QByteArray line = dumpCompact(j);
    // The trailing newline ends the record, so lines can be appended to the log one after another.
    line.append('\n');
    return line;
}

QByteArray statsDocument(const EngineCounters& c)
{
    OJson j;
    j["total_alerts"] = c.totalAlerts;
    j["threats"] = c.threats;
    j["actions"] = c.actions;
    j["quarantined"] = c.quarantined;
    j["uptime_secs"] = c.uptimeSecs;
    j["peak_risk"] = c.peakRisk;
    j["lost_findings"] = c.lostFindings;
    OJson failures = OJson::object();
    // Each channel becomes a key with its failure count; "output_failures" is always present, and
    // is {} when there are none.
    for (const auto& [channel, count] : c.outputFailures)
        failures[utf8(channel)] = count;
    j["output_failures"] = std::move(failures);
    return dumpPretty(j);
}

QByteArray connsDocument(const QList<WatchedConn>& conns)
{
    OJson list = OJson::array();
    for (const WatchedConn& w : conns) {
        OJson e;
        // The local address and port are written here as well; readConns requires local_port to be
        // a valid number but does not keep it.
        e["pid"] = w.conn.pid;
        e["image"] = utf8(w.conn.image);
        e["local_addr"] = utf8(w.localAddr);
        e["local_port"] = w.localPort;
        e["remote_addr"] = utf8(w.conn.remoteAddr);
        e["remote_port"] = w.conn.remotePort;
        e["state"] = utf8(w.conn.state);
        e["flag"] = utf8(w.conn.flag);
        list.push_back(std::move(e));
    }
    OJson j;
    j["conns"] = std::move(list);
    return dumpPretty(j);
}

QString mitreLine(const QString& technique, const QString& name, double cvss)
{
    // Uses the same "MITRE ATT&CK:" label and middle-dot separator that mitreCard splits on, so
    // such a line becomes a MITRE card with its rating.
    return QStringLiteral("MITRE ATT&CK: %1 %2 \u00B7 %3").arg(technique, name, cvssRating(cvss));
}

QString detailValue(const QString& text, qsizetype maxChars)
{
    QString out;
    // Reserves at most maxChars + 1 characters, enough for a cut text plus the ellipsis.
    out.reserve(std::min(text.size(), maxChars + 1));
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // C0, DEL, C1, and the Unicode line and paragraph separators.
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029;
        out.append(control ? QChar(u' ') : ch);
    }
    if (out.size() > maxChars) {
        // For example, "abcdefg" with maxChars 5 gives "abcde…". If the cut would split a
        // surrogate pair, its high half is dropped too, leaving four characters before the
        // ellipsis.
        out.truncate(maxChars);
        // Never leave half of a surrogate pair at the cut.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out.append(QChar(0x2026));
    }
    return out;
}

} // namespace tarnwick
