// SPDX-License-Identifier: MIT
#include "RecordJson.h"

namespace tarnwick::cli {

Json alertJson(const Alert& a)
{
    Json o = Json::object();
    o["ts_unix"] = a.ts.toSecsSinceEpoch();
    o["source"] = sourceName(a.source).toStdString();
    o["severity"] = severityName(a.severity).toStdString();
    o["title"] = a.title.toStdString();
    o["detail"] = a.detail.toStdString();
    o["pid"] = a.pid ? Json(*a.pid) : Json(nullptr);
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
    o["file_name"] = q.fileName().toStdString();
    o["reason"] = q.reason.toStdString();
    o["ts_unix"] = q.ts.toSecsSinceEpoch();
    o["size"] = q.size;
    return o;
}

} // namespace tarnwick::cli
