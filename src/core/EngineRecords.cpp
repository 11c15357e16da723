// SPDX-License-Identifier: MIT
#include "EngineRecords.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tarnwick {

namespace {

using OJson = nlohmann::ordered_json;

std::string utf8(const QString& s)
{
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
    const std::string text = j.dump(2, ' ', false, OJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QByteArray alertLogLine(const Alert& alert)
{
    OJson j;
    j["ts_unix"] = alert.ts.isValid() ? alert.ts.toSecsSinceEpoch() : 0;
    j["source"] = utf8(sourceLabel(alert.source));
    j["severity"] = utf8(severityName(alert.severity));
    j["title"] = utf8(alert.title);
    j["detail"] = utf8(alert.detail);
    if (alert.pid)
        j["pid"] = *alert.pid;
    QByteArray line = dumpCompact(j);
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
    return dumpPretty(j);
}

QByteArray connsDocument(const QList<WatchedConn>& conns)
{
    OJson list = OJson::array();
    for (const WatchedConn& w : conns) {
        OJson e;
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

QByteArray quarantineRecord(const QuarantineItem& item, const QString& sha256Hex)
{
    OJson j;
    j["id"] = utf8(item.id);
    j["original_path"] = utf8(item.originalPath);
    j["reason"] = utf8(item.reason);
    j["ts_unix"] = item.ts.isValid() ? item.ts.toSecsSinceEpoch() : 0;
    j["size"] = item.size;
    j["sha256"] = utf8(sha256Hex);
    if (item.mode)
        j["mode"] = *item.mode;
    return dumpPretty(j);
}

QString mitreLine(const QString& technique, const QString& name, double cvss)
{
    const double score = std::round(cvss * 10.0) / 10.0;
    const char* level = score >= 9.0 ? "Critical"
                      : score >= 7.0 ? "High"
                      : score >= 4.0 ? "Medium"
                      : score > 0.0  ? "Low"
                                     : "None";
    return QStringLiteral("MITRE ATT&CK: %1 %2 \u00B7 CVSS %3 %4")
        .arg(technique, name, QString::number(score, 'f', 1), QLatin1String(level));
}

QString detailValue(const QString& text, qsizetype maxChars)
{
    QString out;
    out.reserve(std::min(text.size(), maxChars + 1));
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // C0, DEL, C1, and the Unicode line and paragraph separators.
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029;
        out.append(control ? QChar(u' ') : ch);
    }
    if (out.size() > maxChars) {
        out.truncate(maxChars);
        // Never leave half of a surrogate pair at the cut.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out.append(QChar(0x2026));
    }
    return out;
}

} // namespace tarnwick
