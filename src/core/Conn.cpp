// SPDX-License-Identifier: MIT
#include "Conn.h"

#include "FileProblem.h"
#include "JsonRead.h"

#include <QFileInfo>

#include <optional>

namespace tarnwick {

namespace {

// Turns one element of the "conns" list into a Conn, or gives nullopt when the element is not an
// object or when pid, local_port or remote_port is not a valid number; readConnsChecked counts
// each nullopt as skipped. local_port is only checked here and is not stored.
std::optional<Conn> connFromJson(const jsonread::Json& object)
{
    using namespace jsonread;
    if (!object.is_object())
        return std::nullopt;
    const Number pid = number(object, "pid");
    const Number localPort = number(object, "local_port");
    const Number remotePort = number(object, "remote_port");
    if (!pid.valid || !localPort.valid || !remotePort.valid)
        return std::nullopt;
    Conn c;
    // Text fields that are missing fall back to the same defaults as Conn's own members: "?" for
    // image and state, "ok" for flag, and an empty remote address.
    c.pid = pid.or_(0);
    c.image = text(object, "image", QStringLiteral("?"));
    c.remoteAddr = text(object, "remote_addr");
    c.remotePort = remotePort.or_(0);
    c.state = text(object, "state", QStringLiteral("?"));
    c.flag = text(object, "flag", QStringLiteral("ok"));
    return c;
}

} // namespace

QList<Conn> readConns(const QString& path)
{
    // Keeps the list and drops the status, so a missing, unreadable and empty file all give an
    // empty list.
    return readConnsChecked(path).value;
}

Checked<QList<Conn>> readConnsChecked(const QString& path)
{
    using namespace jsonread;
    Checked<QList<Conn>> out;
    const auto bytes = readWholeFile(path);
    // A file that does not exist is reported as missing, which is not a failure; only a file that
    // exists but cannot be read gets a failed status with a reason.
    if (!bytes) {
        if (!QFileInfo::exists(path))
            out.status.state = ReadStatus::State::missing;
        else
            out.status = ReadStatus::failed(problem::whyUnreadable(path, kWholeFileCap));
        return out;
    }
    const auto document = parseObject(view(*bytes));
    if (!document) {
        const QString why = problem::jsonError(view(*bytes));
        // The parser's own message is used when it has one; otherwise, for example for a document
        // whose top level is an array, the reason is "not a JSON object".
        out.status = ReadStatus::failed(why.isEmpty() ? QStringLiteral("not a JSON object") : why);
        return out;
    }
    auto it = document->find("conns");
    // An absent or null "conns" key gives an empty list with the default status, not a failure.
    if (it == document->end() || it->is_null())
        return out;
    if (!it->is_array()) {
        out.status = ReadStatus::failed(QStringLiteral("\"conns\" is not a list"));
        return out;
    }
    for (const auto& element : *it) {
        auto conn = connFromJson(element);
        if (!conn) {
            // One bad element hides only itself: a reverse shell listed
            // after it must still be shown.
            ++out.status.skipped;
            continue;
        }
        // Only connections that leave the machine: exact comparisons.
        if (conn->remoteAddr == QLatin1String("0.0.0.0") || conn->remotePort == 0
            || conn->state == QLatin1String("LISTEN"))
            continue;
        // Filtered entries are dropped without being counted as skipped. For example, state
        // "LISTEN" or remote port 0 is left out, while a valid outbound entry keeps its file
        // position.
        out.value.append(std::move(*conn));
    }
    return out;
}

} // namespace tarnwick
