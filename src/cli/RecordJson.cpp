// SPDX-License-Identifier: MIT
#include "RecordJson.h"

namespace tarnwick::cli {

namespace {

// Each entry becomes a JSON string, in list order. An empty list gives [] rather than null, so
// scripts can always iterate it.
Json texts(const QStringList& list)
{
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(s.toStdString());
    return a;
}

// The finding's facts, when the engine wrote them, with the same keys as in
// the log; a line without them has its detail text only.
void addRecord(Json& o, const FindingRecord& r)
{
    o["rule"] = r.rule.toStdString();
    o["summary"] = r.summary.toStdString();
    // A missing technique is written as null, not as an empty string.
    o["technique"] = r.technique.isEmpty() ? Json(nullptr) : Json(r.technique.toStdString());
    // technique_name depends on technique being empty, not on its own text, so a name without a
    // technique is still null.
    o["technique_name"] = r.technique.isEmpty() ? Json(nullptr) : Json(r.techniqueName.toStdString());
    // Optional facts become explicit nulls, so every key appears whether or not it was recorded.
    o["cvss"] = r.cvss ? Json(*r.cvss) : Json(nullptr);
    if (r.process) {
        const FindingProcess& p = *r.process;
        Json proc = Json::object();
        proc["pid"] = p.pid ? Json(*p.pid) : Json(nullptr);
        proc["start_time"] = p.startTime;
        proc["name"] = p.name.toStdString();
        proc["exe"] = p.exe.toStdString();
        proc["argv"] = texts(p.argv);
        proc["uid"] = p.uid ? Json(*p.uid) : Json(nullptr);
        o["process"] = std::move(proc);
    } else {
        o["process"] = nullptr;
    }
    o["path"] = r.path.toStdString();
    o["peer"] = r.peer.toStdString();
    o["notes"] = texts(r.notes);
    o["actions"] = texts(r.actions);
}

} // namespace

Json alertJson(const Alert& a)
{
    Json o = Json::object();
    // Whole seconds only; any part of a second is dropped.
    o["ts_unix"] = a.ts.toSecsSinceEpoch();
    o["source"] = sourceName(a.source).toStdString();
    o["severity"] = severityName(a.severity).toStdString();
    o["title"] = a.title.toStdString();
    o["detail"] = a.detail.toStdString();
    o["pid"] = a.pid ? Json(*a.pid) : Json(nullptr);
    // Without a record the object has only the six base keys. With one, all the record keys are
    // added, nulls included.
    if (a.record)
        addRecord(o, *a.record);
    return o;
}

Json connJson(const Conn& c)
{
    Json o = Json::object();
    o["pid"] = c.pid;
    o["image"] = c.image.toStdString();
    o["remote_addr"] = c.remoteAddr.toStdString();
    o["remote_port"] = c.remotePort;
    o["state"] = c.state.toStdString();
    o["flag"] = c.flag.toStdString();
    // This is computed by the call on each conversion, not read from a stored flag.
    o["suspicious"] = c.suspicious();
    return o;
}

Json statsJson(const GuardStats& s)
{
    Json o = Json::object();
    o["total_alerts"] = s.totalAlerts;
    o["actions"] = s.actions;
    o["uptime_secs"] = s.uptimeSecs;
    o["peak_risk"] = s.peakRisk;
    o["uptime_label"] = s.uptimeLabel().toStdString();
    return o;
}

Json quarantineJson(const QuarantineItem& q)
{
    Json o = Json::object();
    o["id"] = q.id.toStdString();
    o["original_path"] = q.originalPath.toStdString();
    // Derived by fileName() from the item, not stored beside original_path.
    o["file_name"] = q.fileName().toStdString();
    o["reason"] = q.reason.toStdString();
    o["ts_unix"] = q.ts.toSecsSinceEpoch();
    o["size"] = q.size;
    return o;
}

} // namespace tarnwick::cli
