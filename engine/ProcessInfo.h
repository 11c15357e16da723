// SPDX-License-Identifier: MIT
#pragma once

#include "FileId.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <array>
#include <optional>

namespace tarnwick::engine {

// What /proc tells about one process at one moment.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgid = 0;
    qint64 sid = 0;
    quint64 startTime = 0;       // clock ticks since boot; (pid, startTime) names a process
    bool kernelThread = false;
    uid_t uid = 0;
    QString comm;
    QString exe;                 // resolved executable, without " (deleted)"
    FileId exeId;                // device and inode of the executable (invalid when unreadable)
    qint64 exeSize = -1;
    qint64 exeMtimeNs = 0;
    bool exeReadable = false;
    bool exeDeleted = false;
    bool memfd = false;
    bool memfdSealed = false;    // memfd that can no longer change (write, grow, shrink sealed)
    QStringList argv;
    std::optional<QString> ldPreload; // LD_PRELOAD of the environment, when set and not empty
    std::array<QString, 3> stdio; // link targets of fds 0-2 ("socket:[123]", "pipe:[9]", "/dev/pts/1")

    // The executable's file name, or the command name when the executable
    // cannot be read.
    QString image() const;
    QString cmdline() const { return argv.join(QLatin1Char(' ')); }
};

// Reads a process; nullopt when it is gone or hidden. `withEnv` also reads
// its environment (a little more costly). Every field comes from one open
// /proc/<pid> folder, so they all describe one process even if the pid is
// reused meanwhile.
std::optional<ProcessInfo> readProcess(qint64 pid, bool withEnv = true);
// The same through an open /proc/<pid> folder.
std::optional<ProcessInfo> readProcessAt(int procFd, qint64 pid, bool withEnv);
// Only the fields of /proc/<pid>/stat (ppid, pgid, sid, start time, kernel
// thread, comm); cheap, for ancestry walks.
std::optional<ProcessInfo> readProcessStat(qint64 pid);
// Every process id in /proc.
QList<qint64> listPids();
// Whether the process's standard input and output are one socket: the look
// of a process driven over a connection, told from two links alone.
bool stdioOnOneSocket(qint64 pid);
// The socket inode of a link target "socket:[123]", or 0.
quint64 socketInode(const QString& linkTarget);
// The pipe inode of a link target "pipe:[123]", or 0.
quint64 pipeInode(const QString& linkTarget);

} // namespace tarnwick::engine
