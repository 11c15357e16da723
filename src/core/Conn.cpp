// SPDX-License-Identifier: MIT
#include "Conn.h"

#include "JsonRead.h"

#include <optional>

namespace tarnwick {

namespace {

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
    using namespace jsonread;
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return {};
    const auto document = parseObject(view(*bytes));
    if (!document)
        return {};
    auto it = document->find("conns");
    if (it == document->end() || it->is_null())
        return {};
    if (!it->is_array())
        return {};

    QList<Conn> out;
    for (const auto& element : *it) {
        auto conn = connFromJson(element);
        if (!conn)
            return {}; // one bad element voids the whole file
        // Only connections that leave the machine: exact comparisons.
        if (conn->remoteAddr == QLatin1String("0.0.0.0") || conn->remotePort == 0
            || conn->state == QLatin1String("LISTEN"))
            continue;
        out.append(std::move(*conn));
    }
    return out;
}

} // namespace tarnwick
