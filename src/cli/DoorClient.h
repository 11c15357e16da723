// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::cli {

// The machine-wide data folder belongs to root: a user who is not root
// changes it only through tarnwick-apply, which pkexec runs after polkit
// asked for an administrator's consent (action org.tarnwick.apply).
struct DoorReply {
    bool ok = false;
    QString message; // what the door said, or why it could not be asked
};

// Whether changes to the folder at `dataDir` go through the door: it exists,
// belongs to root, and this process is not root. Always false on Windows.
bool changesGoThroughDoor(const QString& dataDir);

// Sends one request (see tarnwick-apply) for the machine-wide folder and
// waits for the answer, the consent prompt included.
DoorReply askDoor(const QString& dataDir, const QByteArray& request);

} // namespace tarnwick::cli
