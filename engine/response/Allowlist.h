// SPDX-License-Identifier: MIT
#pragma once

#include "model/ProcessInfo.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::engine {

class ExeCatalog;

// Processes the engine never suspends, kills or quarantines, whatever a
// finding says:
// - pid 1 and every kernel thread;
// - the engine itself and the programs it starts (the push client);
// - the panel, tarnwickctl and the engine, recognised by their executable
//   file (device and inode), never by a name any program can take;
// - login shells: session leaders whose parent is a login service (login,
//   sshd, a display manager), again recognised by executable file;
// - every ancestor of any of the above (pkexec, the terminal, sshd, the
//   user's session manager): acting on them would take the user's session
//   or the engine's control down with the threat. Only genuine anchors
//   protect their ancestors.
class Allowlist {
public:
    using ReadFn = std::function<std::optional<ProcessInfo>(qint64 pid)>;
    using ListFn = std::function<QList<qint64>()>;

    // `selfPid` is the engine's process id; `catalog` knows the product's
    // and the login services' executables. The readers default to /proc.
    Allowlist(qint64 selfPid, std::shared_ptr<ExeCatalog> catalog, ReadFn read = {}, ListFn list = {});

    // Why the process `pid` (started at `startTime`, when known) is
    // protected, or nullopt when it may be acted on. A process that is gone,
    // or whose pid now names another one, is never acted on.
    std::optional<QString> protectedReason(qint64 pid, quint64 startTime = 0) const;

    // A genuine panel, tarnwickctl or engine.
    bool isTarnwick(const ProcessInfo& p) const;
    // A session leader whose parent is a genuine login service.
    bool isLoginShell(const ProcessInfo& p) const;

private:
    QSet<qint64> ancestorsOf(const ProcessInfo& p) const;
    qint64 m_self;
    std::shared_ptr<ExeCatalog> m_catalog;
    ReadFn m_read;
    ListFn m_list;
};

} // namespace tarnwick::engine
