// SPDX-License-Identifier: MIT
#include "model/ProcessHandle.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

int pidfdOpen(qint64 pid)
{
    // Returns the new descriptor, or -1 with errno set; open() reads that errno to tell a kernel
    // without the call (ENOSYS) from a gone process.
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

bool pidfdSignal(int pidfd, int sig)
{
    // A null siginfo and zero flags make this send like kill, but to the very process the pidfd
    // holds.
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

} // namespace

std::optional<ProcessHandle> ProcessHandle::open(qint64 pid, std::optional<quint64> startTime)
{
    // Zero and negative pids would address process groups through kill, so they are refused.
    if (pid <= 0)
        return std::nullopt;
    ProcessHandle h;
    h.m_pid = pid;
    h.m_pidfd.reset(pidfdOpen(pid));
    // Kernels before 5.3 have no pidfd: the /proc folder alone then holds
    // the process for reading, and signals fall back to its pid.
    if (!h.m_pidfd && errno != ENOSYS)
        return std::nullopt;
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    h.m_proc.reset(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!h.m_proc)
        return std::nullopt;
    const auto st = readProcessAt(h.m_proc.get(), pid, false);
    // An expected start time of 0 counts as not given.
    if (!st || (startTime && *startTime != 0 && st->startTime != *startTime))
        return std::nullopt;
    h.m_startTime = st->startTime;
    // If the pid was reused between the pidfd open and the /proc open, the pidfd's process is
    // gone, and this check rejects the folder's newer process.
    if (h.m_pidfd && !h.alive())
        return std::nullopt;
    return h;
}

bool ProcessHandle::alive() const
{
    if (m_pidfd)
        return pidfdSignal(m_pidfd.get(), 0);
    struct stat st{};
    return ::fstatat(m_proc.get(), "stat", &st, 0) == 0 && ::kill(pid_t(m_pid), 0) == 0;
}

bool ProcessHandle::signal(int sig) const
{
    if (m_pidfd)
        return pidfdSignal(m_pidfd.get(), sig);
    return ::kill(pid_t(m_pid), sig) == 0;
}

std::optional<ProcessInfo> ProcessHandle::read(bool withEnv) const
{
    auto p = readProcessAt(m_proc.get(), m_pid, withEnv);
    // The start time is compared again, so data from another process never passes as this one's.
    if (!p || p->startTime != m_startTime)
        return std::nullopt;
    return p;
}

FileId ProcessHandle::exeId() const
{
    struct stat st{};
    // Following the link stats the running file itself, whether it was renamed or deleted.
    if (::fstatat(m_proc.get(), "exe", &st, 0) != 0)
        return {};
    return FileId::of(st);
}

UniqueFd ProcessHandle::openExe() const
{
    return UniqueFd(::openat(m_proc.get(), "exe", O_RDONLY | O_CLOEXEC));
}

bool descendsFrom(qint64 pid, quint64 startTime, qint64 ancestor, quint64 ancestorStart)
{
    qint64 cur = pid;
    quint64 curStart = startTime;
    for (int depth = 0; depth < 128 && cur > 0; ++depth) {
        const auto st = readProcessStat(cur);
        if (!st || (curStart != 0 && st->startTime != curStart))
            return false;
        // An ancestor start time of 0 accepts whatever process now has that pid.
        if (cur == ancestor)
            return ancestorStart == 0 || st->startTime == ancestorStart;
        const auto parent = readProcessStat(st->ppid);
        if (!parent || parent->startTime > st->startTime)
            return false;
        cur = parent->pid;
        curStart = parent->startTime;
    }
    // 128 links without meeting the ancestor, or reaching pid 0 above init, answers false.
    return false;
}

} // namespace tarnwick::engine
