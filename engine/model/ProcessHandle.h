// SPDX-License-Identifier: MIT
#pragma once

#include "io/FileId.h"
#include "model/ProcessInfo.h"
#include "io/UniqueFd.h"

#include <optional>

namespace tarnwick::engine {

// One running process, held so that a reused pid is never mistaken for it:
// a pidfd is opened first, the process's /proc folder second, and the start
// time read through that folder is checked (against the one expected, when
// given); then the pidfd must still name a live process, so both handles
// name the same one. Everything read or sent afterwards goes through them.
class ProcessHandle {
public:
    // nullopt when the process is gone, or `pid` now names another process
    // than the one that started at `startTime`.
    static std::optional<ProcessHandle> open(qint64 pid, std::optional<quint64> startTime = std::nullopt);

    qint64 pid() const { return m_pid; }
    quint64 startTime() const { return m_startTime; }
    int procFd() const { return m_proc.get(); }

    // Still running (not yet reaped).
    bool alive() const;
    // Sends `sig` to exactly this process. False (errno set) when it is gone
    // or the signal is refused.
    bool signal(int sig) const;
    // What /proc says about it now; nullopt once it has gone.
    std::optional<ProcessInfo> read(bool withEnv = false) const;
    // Its executable: device and inode (invalid when unreadable) and an
    // open descriptor of the file (read through a deleted one too).
    FileId exeId() const;
    UniqueFd openExe() const;

private:
    ProcessHandle() = default;
    UniqueFd m_pidfd;
    UniqueFd m_proc;
    qint64 m_pid = 0;
    quint64 m_startTime = 0;
};

// Whether the process `pid` (started at `startTime`) is `ancestor` or
// descends from it, walking parents through /proc. A link of the chain
// whose parent started after its child is a reused pid: the walk stops
// there and answers false.
bool descendsFrom(qint64 pid, quint64 startTime, qint64 ancestor, quint64 ancestorStart);

} // namespace tarnwick::engine
