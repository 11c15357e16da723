// SPDX-License-Identifier: MIT
#pragma once

#include "ConnFlags.h"
#include "ProcessRules.h"
#include "WinFinding.h"

#include <QString>

#include <optional>

namespace tarnwick::win {

bool isLoopbackAddress(const QString& addr);

// One TCP connection with its owner, as the table gave it.
struct TcpRecord {
    QString localAddr;
    quint16 localPort = 0;
    QString remoteAddr;
    quint16 remotePort = 0;
    QString state;               // "ESTABLISHED", "SYN_SENT", …
    std::optional<ProcessRecord> owner;
};

// The connection's verdict: "shell" for a shell or script host holding a
// connection to another machine or to a callback port, "tunnel" for a
// tunnelling program, "callback" for any other program on a callback port,
// else "ok".
QString connFlag(const TcpRecord& c);

// The finding for a connection whose verdict is not "ok".
std::optional<WinFinding> judgeConnection(const TcpRecord& c);

} // namespace tarnwick::win
