// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace tarnwick::proc {

struct ProcessEntry {
    pid_t pid = 0;
    uid_t uid = 0; // owner of the process's /proc entry (its effective user)
    bool operator==(const ProcessEntry&) const = default;
};

// Live processes called `name`, read straight from /proc (no program is
// run). A process matches when its kernel name (at most 15 bytes) equals
// `name` cut to that length and, where its executable link can be read, the
// executable's file name equals `name` in full. Zombies do not count.
QList<ProcessEntry> findByName(const QString& name);

// Whether `pid` is still a live process called `name` (same test).
bool isLive(pid_t pid, const QString& name);

} // namespace tarnwick::proc
