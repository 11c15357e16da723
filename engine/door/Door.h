// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

namespace tarnwick::engine {

class DataFolder;

// The one way an unprivileged user changes what a root engine reads from a
// folder only root can write: pkexec runs tarnwick-apply after polkit
// authorised the user, and tarnwick-apply hands the request it read on its
// standard input to applyRequest.
//
// A request is one JSON object:
//   {"action": "set-config", "config": { ...the whole configuration... }}
//   {"action": "clear-log"}
//   {"action": "quarantine-delete", "id": "<item id>"}
// Every accepted change is also a finding in the log that names the user
// and what changed; one that weakens protection is at least medium.
struct DoorCaller {
    uid_t uid = 0;
    QString name; // the account's name, or its number when it has none
};

struct DoorResult {
    bool ok = false;
    QString message; // for the caller: what was done, or why nothing was
};

// Largest request read from standard input.
inline constexpr qint64 kDoorRequestCap = 1024 * 1024;

DoorResult applyRequest(const QByteArray& request, DataFolder& folder, const DoorCaller& caller,
                        const QDateTime& now = QDateTime::currentDateTime());

// Whether the folder open at `fd` may be written for others by a root
// helper: owned by root and writable by no one else. Empty when it may,
// otherwise why not.
QString doorFolderProblem(int fd);

} // namespace tarnwick::engine
