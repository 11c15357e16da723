// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessInfo.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::engine {

// Processes the engine never suspends, kills or quarantines, whatever a
// finding says:
// - pid 1 and every kernel thread;
// - the engine itself and the programs it starts (the push client);
// - the panel ("tarnwick") and tarnwickctl;
// - login shells (a session leader whose name starts with "-");
// - every ancestor of any of the above (pkexec, the terminal, sshd, the
//   user's session manager): acting on them would take the user's session
//   or the engine's control down with the threat.
class Allowlist {
public:
    using ReadFn = std::function<std::optional<ProcessInfo>(qint64 pid)>;
    using ListFn = std::function<QList<qint64>()>;

    // `selfPid` is the engine's process id. The readers default to /proc.
    explicit Allowlist(qint64 selfPid, ReadFn read = {}, ListFn list = {});

    // Why `pid` is protected, or nullopt when it may be acted on.
    std::optional<QString> protectedReason(qint64 pid) const;

    // Whether a process is one the allowlist anchors on itself.
    static bool isPanelName(const QString& name);
    static bool isLoginShell(const ProcessInfo& p);

private:
    QSet<qint64> ancestorsOf(qint64 pid) const;
    qint64 m_self;
    ReadFn m_read;
    ListFn m_list;
};

} // namespace tarnwick::engine
