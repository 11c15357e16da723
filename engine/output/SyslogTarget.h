// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace tarnwick::engine {

// Where findings go as syslog messages: the local socket, or a collector over
// UDP or TCP.
struct SyslogTarget {
    enum class Transport { local, udp, tcp };
    Transport transport = Transport::local;
    QString host;                              // name or address, without brackets
    quint16 port = 0;
    QString socketPath = QStringLiteral("/dev/log"); // the local socket

    // "local", "udp://HOST:PORT" or "tcp://HOST:PORT"; an IPv6 address is
    // written in brackets ("tcp://[::1]:514"); without ":PORT" the port is
    // 514. nullopt for anything else.
    static std::optional<SyslogTarget> parse(const QString& text);
    // The target as the operator writes it, for messages.
    QString text() const;

    bool operator==(const SyslogTarget&) const = default;
};

} // namespace tarnwick::engine
