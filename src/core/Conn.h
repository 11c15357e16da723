// SPDX-License-Identifier: MIT
#pragma once

#include "ReadStatus.h"

#include <QList>
#include <QString>

namespace tarnwick {

// One outbound connection the engine watches.
struct Conn {
    qint64 pid = 0;
    QString image = QStringLiteral("?");
    QString remoteAddr;
    qint64 remotePort = 0;
    QString state = QStringLiteral("?");
    QString flag = QStringLiteral("ok");

    // Any flag other than exactly "ok".
    bool suspicious() const { return flag != QLatin1String("ok"); }

    bool operator==(const Conn&) const = default;
};

// The connections of the file at `path`, in file order, without listening
// sockets and connections lacking a remote end. An invalid element is left
// out by itself; a missing or unreadable file gives an empty list.
QList<Conn> readConns(const QString& path);
// The same, with whether the file could be read and how many elements were
// left out because they were invalid.
Checked<QList<Conn>> readConnsChecked(const QString& path);

} // namespace tarnwick
