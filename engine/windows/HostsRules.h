// SPDX-License-Identifier: MIT
#pragma once

#include "WinFinding.h"

#include <QList>
#include <QString>

namespace tarnwick::win {

// One name-to-address line of a hosts file.
struct HostsEntry {
    QString address;
    QString name;           // lower case
    bool operator==(const HostsEntry&) const = default;
};

// The entries of a hosts file: comments and blank lines dropped, one entry
// per name of a line.
QList<HostsEntry> parseHosts(const QByteArray& content);

// The finding for an entry that is new in the hosts file: a name sent to
// another machine is high (a redirect); a security or update service sent
// anywhere is high (blocked updates); a name sent to this machine or to
// nowhere is low (blockers add such lines).
WinFinding judgeHostsEntry(const HostsEntry& e, const QString& hostsPath);

} // namespace tarnwick::win
